/* `corvane serve`'s pid file, locked while the server runs. */
#include "host_pidfile.h"

#include "host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

// Takes the lock first and writes the pid only once it is held, so a refused process leaves the
// holder's pid readable. Each failure closes the descriptor, while success leaves it open on
// purpose.
bool pidfile_claim(const std::string &path, std::string &error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!base::lock_whole_file(fd, false)) {
        // Saved at once, since the pread and close below may overwrite errno.
        const int err = errno;
        char text[32] = {};
        ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        std::string pid = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r'))
            pid.pop_back();
        ::close(fd);
        // These two codes mean that another holder has the lock; other codes are reported as the
        // system's own reason.
        error = (err == EAGAIN || err == EACCES)
                    ? "another `corvane serve` (pid " + (pid.empty() ? std::string("unknown") : pid) +
                          ") runs with the local directory of " + path + "; give each host its own [Host] Local_Dir"
                    : "cannot lock " + path + ": " + std::strerror(err);
        return false;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    // Emptying the file first keeps digits of a longer old pid from trailing a shorter new one.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true; // fd stays open: the lock lasts as long as the process
}

} // namespace host
