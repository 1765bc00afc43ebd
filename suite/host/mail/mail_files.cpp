/* File primitives of the mail services: complete writes, exclusive temporary files, atomic
 * replacement, and upper-case 8.3 names that sort in arrival order.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "mail_internal.h"
#include "mail_owner.h"

namespace host::mail_detail {
namespace {

// Names are 8 base-36 digits (0-9 then A-Z, which also sorts in byte order) of milliseconds
// since 2020-01-01 UTC: unique per millisecond and good until the year 2109.
constexpr int64_t kEpochMs = 1577836800000LL;
// Eight digits fill the name part of an 8.3 name.
constexpr int kNameDigits = 8;
constexpr int64_t kNameLimit = 2821109907456LL; // 36^8
// Bounds the search for a free name, during which the directory's sequence lock is held.
constexpr int kMaxNameTries = 10000;

// Fills the digits from the right and keeps leading zeros, so byte order equals numeric order: 37
// gives "00000011". `value` must lie in 0 to kNameLimit - 1; place_sequenced sees to that.
std::string base36(int64_t value) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s(kNameDigits, '0');
    for (int i = kNameDigits - 1; i >= 0; --i) {
        s[static_cast<size_t>(i)] = digits[value % 36];
        value /= 36;
    }
    return s;
}

// Inverse of base36: "00000011" gives 37. Any other character, lower case included, gives -1, and
// eight digits cannot overflow int64_t.
int64_t parse_base36(const char *text, size_t n) {
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : -1;
        if (d < 0)
            return -1;
        v = v * 36 + d;
    }
    return v;
}

uint32_t random32() {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        // Fallback when the kernel gives no full value. The shared counter sets calls within one
        // clock tick apart; uniqueness of file names rests on O_EXCL, not on this number.
        static std::atomic<uint32_t> counter{0};
        r = static_cast<uint32_t>(getpid()) * 2654435761u ^ counter.fetch_add(0x9E3779B9u) ^
            static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return r;
}

} // namespace

int open_regular(const std::string &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int open_or_create(const std::string &path, int flags, unsigned mode) {
    // O_EXCL never follows a link: a link in the name's place is EEXIST, then ELOOP below.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd >= 0) {
        adopt_server_owner(fd, path, base_dir());
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    return open_regular(path, flags);
}

bool ensure_directory(const std::string &dir, unsigned mode) {
    if (::mkdir(dir.c_str(), mode) == 0) {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        adopt_server_owner(fd, dir, base_dir());
        if (fd >= 0)
            ::close(fd);
        return true;
    }
    if (errno != EEXIST)
        return false;
    // mkdir reports EEXIST for a plain file too, so the type decides. stat follows links: a link
    // to a directory is accepted.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        // stat succeeded and set no reason; callers such as mail_layout_init print errno.
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void sync_directory(const std::string &dir) { (void)file_sync_directory_of((dir + "/.").c_str()); }

int create_temp_file(const std::string &dir, const char *prefix, unsigned mode, std::string &path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%08X.TMP", prefix, random32());
        std::string candidate = dir + "/" + name;
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            adopt_server_owner(fd, candidate, base_dir());
            path = std::move(candidate);
            return fd;
        }
        // Only a name collision is worth another random name; other errors would most likely
        // repeat.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

std::string place_sequenced(const std::string &dir, const char *ext,
                            const std::function<int(const std::string &path)> &place) {
    // The sequence file holds the last number handed out; its lock orders all placements in
    // this directory, between threads (each call has its own open file), processes and the
    // hosts sharing the store. The name itself is taken by `place` without replacing
    // anything (O_EXCL, RENAME_NOREPLACE or link), so even a lock that failed to exclude
    // could cost a retry, never a message.
    std::string seq_path = dir + "/CORVANE.SEQ";
    int fd = open_or_create(seq_path, O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    if (!base::lock_whole_file(fd, true)) {
        ::close(fd);
        return {};
    }
    char text[32] = {};
    ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    int64_t last = got >= kNameDigits ? parse_base36(text, kNameDigits) : -1;

    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() -
               kEpochMs;
    int64_t candidate = now > last ? now : last + 1;
    if (candidate < 0)
        candidate = 0;
    std::string result;
    for (int tries = 0; tries < kMaxNameTries && candidate < kNameLimit; ++tries, ++candidate) {
        std::string name = base36(candidate) + "." + ext;
        int rc = place(dir + "/" + name);
        if (rc == 0) {
            std::string digits = base36(candidate) + "\n";
            if (::pwrite(fd, digits.data(), digits.size(), 0) == static_cast<ssize_t>(digits.size()))
                (void)::ftruncate(fd, static_cast<off_t>(digits.size()));
            result = std::move(name);
            break;
        }
        if (rc != EEXIST)
            break;
    }
    ::close(fd); // releases the lock
    return result;
}

} // namespace host::mail_detail

namespace host {

bool replace_file(const std::string &path, std::string_view content, mode_t new_mode, std::string &error) {
    base::Replacement replacement(path, "REP", ".TMP", new_mode);
    if (!replacement.open()) {
        error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // The old file's owner and mode stay; a file the server's user could not read is refused.
    if (!settle_replacement(replacement.fd(), path, new_mode, mail_detail::base_dir(), error))
        return false;
    if (!base::write_all(replacement.fd(), content) || !replacement.commit(FILE_DURABLE)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace host
