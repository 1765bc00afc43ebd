/* Exclusive temporary files and atomic file replacement (write a complete copy, then
 * rename), the host's only ways of creating and replacing files.
 */
#include "host_files.h"

#include "host_values.h"
#include "mail_owner.h"
#include "mail_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace host {
namespace {

std::string unique_part() {
    static std::atomic<unsigned> counter{0};
    // On the heap: static TLS is carved out of every thread's stack (sessions call this).
    thread_local std::unique_ptr<std::mt19937> rng;
    if (!rng)
        rng = std::make_unique<std::mt19937>(std::random_device{}());
    char text[40];
    std::snprintf(text, sizeof text, "%d-%u-%08x", static_cast<int>(getpid()), counter.fetch_add(1),
                  static_cast<unsigned>((*rng)()));
    return text;
}

std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int create_exclusive_temp(const std::string &dir, std::string_view prefix, std::string_view suffix,
                          std::string &path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir + "/" + std::string(prefix) + unique_part() + std::string(suffix);
        int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = std::move(name);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool replace_file(const std::string &path, std::string_view content, mode_t mode, std::string &error) {
    std::string temp;
    int fd = create_exclusive_temp(directory_of(path), ".corvane-tmp-", "", temp);
    if (fd < 0) {
        error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const char *what) {
        error = std::string(what) + " " + temp + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write");
        done += static_cast<size_t>(n);
    }
    // The old file's owner and mode stay; a file the server's user could not read is refused.
    std::string why;
    if (!settle_replacement(fd, path, mode, base_dir(), why)) {
        ::close(fd);
        ::unlink(temp.c_str());
        error = why;
        return false;
    }
    if (::fsync(fd) != 0)
        return fail("cannot sync");
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0)
        return fail("cannot close");
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail("cannot rename");
    return true;
}

bool lock_whole_file(int fd, bool wait) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however it grows
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool read_file(const std::string &path, std::string &out, std::string &error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    if (!read_to_end(fd, out)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace host
