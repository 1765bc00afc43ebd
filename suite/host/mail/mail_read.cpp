/* Reading an open file to its end (mail_read.h). */
#include "mail_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {

bool read_to_end(int fd, std::string &out, size_t limit) {
    constexpr size_t kChunk = 65536;
    size_t got = 0;
    while (got < limit) {
        const size_t start = out.size();
        const size_t want = std::min(kChunk, limit - got);
        out.resize(start + want);
        ssize_t n = ::read(fd, out.data() + start, want);
        if (n < 0) {
            const int read_errno = errno;
            out.resize(start);
            if (read_errno == EINTR)
                continue;
            errno = read_errno;
            return false;
        }
        out.resize(start + static_cast<size_t>(n));
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace host
