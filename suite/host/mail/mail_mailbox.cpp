/* Maildrop grants: OpenMailbox gives one session at a time a user's maildrop. An OFD lock on
 * CORVANE.LCK in the maildrop excludes other processes and other hosts sharing the store
 * (mail_locks.cpp); a table of held maildrops excludes sessions of this process without a
 * system call per attempt.
 * Security: only known users with safe names get a grant; nothing here ever blocks.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

#include "mail_internal.h"
#include "mail_services.h"

namespace host {
using namespace mail_detail;

namespace {

using MaildropKey = std::pair<dev_t, ino_t>; // the maildrop directory itself

struct MailboxGrant {
    int fd = -1;
    MaildropKey key{};
};

std::mutex g_held_mutex;
std::set<MaildropKey> g_held;

} // namespace

int hs_OpenMailbox(const char *user, int, void **handle) noexcept {
    if (!handle)
        return 0;
    *handle = nullptr;
    try {
        // A login whose check a source could not complete gets no maildrop (mail_users.cpp).
        if (take_deferred_login() || !user)
            return 0;
        UserRecord record;
        std::string error;
        if (lookup_user(user, record, error) != UserAnswer::found)
            return 0;
        std::string dir = user_maildrop(record);
        if (dir.empty())
            return 0;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0)
            return 0;
        MaildropKey key{st.st_dev, st.st_ino};
        std::string lock_path = dir + "/CORVANE.LCK";
        // From here on nothing allocates, so nothing can throw while the key is held.
        {
            std::lock_guard lock(g_held_mutex);
            if (!g_held.insert(key).second)
                return 0; // another session of this process has it
        }
        auto release_key = [&] {
            std::lock_guard lock(g_held_mutex);
            g_held.erase(key);
        };
        int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            release_key();
            return 0;
        }
        if (!base::lock_whole_file(fd, false)) {
            ::close(fd);
            release_key();
            return 0; // another process has it
        }
        auto *grant = new (std::nothrow) MailboxGrant{fd, key};
        if (!grant) {
            ::close(fd);
            release_key();
            return 0;
        }
        *handle = grant;
        return 1;
    } catch (...) {
        return 0;
    }
}

void hs_CloseMailbox(void **handle) noexcept {
    if (!handle || !*handle)
        return;
    auto *grant = static_cast<MailboxGrant *>(*handle);
    *handle = nullptr;
    ::close(grant->fd); // drops the lock
    {
        std::lock_guard lock(g_held_mutex);
        g_held.erase(grant->key);
    }
    delete grant;
}

} // namespace host
