/* `corvane user del NAME [--remove-mail]`: deletes a user and says what becomes of the
 * maildrop. Without --remove-mail the maildrop stays (a user added again under the name gets
 * it back); with it, the maildrop is taken as a session would take it (so that no session is
 * reading it), the user is deleted, then the maildrop's files and the directory.
 * Security: the removal never follows a symbolic link out of the maildrop.
 */
#include <dirent.h>
#include <ftw.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_admin.h"
#include "host_commands.h"
#include "mail_services.h"

namespace host {
namespace {

struct Contents {
    int messages = 0;
    long long bytes = 0;
};

Contents count(const std::string &dir) {
    Contents c;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return c;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        struct stat st {};
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".CNM") == 0 &&
            ::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ++c.messages;
            c.bytes += st.st_size;
        }
    }
    ::closedir(d);
    return c;
}

std::string describe(const Contents &c) {
    return std::to_string(c.messages) + " message" + (c.messages == 1 ? "" : "s") + ", " + std::to_string(c.bytes) +
           " bytes";
}

int g_remove_error = 0;
std::string g_remove_failed;

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    if (::remove(path) != 0 && g_remove_error == 0) {
        g_remove_error = errno;
        g_remove_failed = path;
    }
    return 0; // go on: remove what can be removed
}

} // namespace

int run_user_del(const std::string &base, const std::string &name, bool remove_mail) {
    std::string error;
    if (!open_base(base, error))
        return fail(error);
    UserInfo found;
    if (!users_lookup(name, found, error))
        return fail(error);
    const std::string stored = found.name;
    const std::string dir = base + "/MAIL/" + stored;
    struct stat st {};
    const bool has_maildrop = ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const Contents contents = has_maildrop ? count(dir) : Contents{};

    if (!remove_mail) {
        if (!users_del(stored, error))
            return fail(error);
        if (has_maildrop)
            std::printf("deleted user %s; the maildrop %s (%s) is kept: a user added again as %s gets it back "
                        "(`corvane user del --remove-mail` deletes it with the user)\n",
                        stored.c_str(), dir.c_str(), describe(contents).c_str(), stored.c_str());
        else
            std::printf("deleted user %s (there was no maildrop)\n", stored.c_str());
        return 0;
    }

    void *grant = nullptr;
    if (has_maildrop && hs_OpenMailbox(stored.c_str(), 0, &grant) != 1)
        return fail("the maildrop of " + stored + " is in use by a session; nothing deleted (try again when it "
                    "ends, or end it with `corvane ctl kick`)");
    if (!users_del(stored, error)) {
        hs_CloseMailbox(&grant);
        return fail(error);
    }
    if (has_maildrop) {
        g_remove_error = 0;
        g_remove_failed.clear();
        (void)::nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        hs_CloseMailbox(&grant);
        if (g_remove_error != 0)
            return fail("deleted user " + stored + ", but not all of the maildrop " + dir + ": " + g_remove_failed +
                        ": " + std::strerror(g_remove_error));
        std::printf("deleted user %s and the maildrop %s (%s)\n", stored.c_str(), dir.c_str(),
                    describe(contents).c_str());
    } else {
        std::printf("deleted user %s (there was no maildrop)\n", stored.c_str());
    }
    return 0;
}

} // namespace host
