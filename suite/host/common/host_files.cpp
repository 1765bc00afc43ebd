/* Exclusive temporary files and whole-file reads of the host.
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

// Builds names for fresh temporary files, creates the files exclusively, and loads whole files
// into strings. The creator takes a new unique part for each attempt and lets O_EXCL decide
// whether the name is free, so exclusiveness does not rest on the random number. Threads share the
// counter, but each has its own generator, so no lock is needed.
std::string unique_part() {
    static std::atomic<unsigned> counter{0};
    // On the heap: static TLS is carved out of every thread's stack (sessions call this).
    thread_local std::unique_ptr<std::mt19937> rng;
    if (!rng)
        rng = std::make_unique<std::mt19937>(std::random_device{}());
    char text[40];
    // At most 32 bytes with the terminator (11 for the pid, 10 for the counter, 8 hex digits, two
    // dashes), so nothing is cut.
    std::snprintf(text, sizeof text, "%d-%u-%08x", static_cast<int>(getpid()), counter.fetch_add(1),
                  static_cast<unsigned>((*rng)()));
    return text;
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
        // Only a name clash is worth another try; other errors, such as a missing directory,
        // return at once with open's errno.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool read_file(const std::string &path, std::string &out, std::string &error) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    if (!read_to_end(fd.get(), out)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace host
