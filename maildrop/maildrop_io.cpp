/* The maildrop's shared helpers: the text-mode line reader, opening maildrop files, path
 * joining, the scratch directory, exclusive temporary files and the maildrop-name test.
 * Security: the reader is bounded by its buffer and the caller's limits; names with a
 * separator or ".." never pass safe_maildrop_name; maildrop files are opened only as regular
 * files, never through a symbolic link.
 */
#include "maildrop/maildrop_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "module/module_state.h"

namespace cp::maildrop_detail {

LineReader::LineReader(int fd, bool owns, size_t buffer_size)
    : fd_(fd), owns_(owns), buffer_(buffer_size < 16384 ? 16384 : buffer_size) {}

LineReader::~LineReader() {
    if (owns_ && fd_ >= 0)
        ::close(fd_);
}

int LineReader::open_read(const char *path) { return open_maildrop_file(path, O_RDONLY); }

bool LineReader::rewind() {
    if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        return false;
    pos_ = end_ = 0;
    base_ = 0;
    eof_ = error_ = false;
    terminator_ = 0;
    return true;
}

// Moves the unread bytes to the front and reads more behind them. False when nothing more
// can come (end of file or error).
bool LineReader::fill() {
    if (eof_ || fd_ < 0)
        return false;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        base_ += static_cast<int64_t>(pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buffer_.size())
        return false; // caller's window is always smaller than the buffer
    for (;;) {
        const size_t room = buffer_.size() - end_;
        ssize_t n = ::read(fd_, buffer_.data() + end_, room < read_limit_ ? room : read_limit_);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error_ = true;
        eof_ = true;
        return false;
    }
}

bool LineReader::next(const char *&data, size_t &length, size_t limit) {
    if (limit < 1)
        limit = 1;
    if (limit > buffer_.size() - 2)
        limit = buffer_.size() - 2;
    // A line end may sit right after `limit` characters: look at limit + 2 bytes.
    const size_t window = limit + 2;
    for (;;) {
        size_t avail = end_ - pos_;
        const char *start = buffer_.data() + pos_;
        const char *nl = static_cast<const char *>(std::memchr(start, '\n', avail < window ? avail : window));
        if (nl) {
            size_t len = static_cast<size_t>(nl - start);
            size_t content = len;
            int term = 1;
            if (content > 0 && start[content - 1] == '\r') {
                content--;
                term = 2;
            }
            piece_offset_ = base_ + static_cast<int64_t>(pos_);
            data = start;
            if (content <= limit) {
                length = content;
                terminator_ = term;
                pos_ += len + 1;
            } else {
                length = limit;
                terminator_ = 0;
                pos_ += limit;
            }
            return true;
        }
        if (avail >= window) {
            piece_offset_ = base_ + static_cast<int64_t>(pos_);
            data = start;
            length = limit;
            terminator_ = 0;
            pos_ += limit;
            return true;
        }
        if (!fill()) {
            avail = end_ - pos_;
            if (avail == 0)
                return false;
            // The last line of the file, without a line end.
            start = buffer_.data() + pos_;
            piece_offset_ = base_ + static_cast<int64_t>(pos_);
            data = start;
            length = avail > limit ? limit : avail;
            terminator_ = 0;
            pos_ += length;
            return true;
        }
    }
}

int LineReader::next_line(char *out, int size) {
    if (size < 1)
        return -1;
    const char *data;
    size_t length;
    size_t limit = size > 1 ? static_cast<size_t>(size - 1) : 1;
    if (!next(data, length, limit)) {
        out[0] = '\0';
        return -1;
    }
    if (size == 1)
        length = 0;
    std::memcpy(out, data, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

int open_maildrop_file(const char *path, int access, struct stat *st) {
    return open_maildrop_file_at(AT_FDCWD, path, access, st);
}

int open_maildrop_file_at(int directory_fd, const char *name, int access, struct stat *st) {
    // O_NONBLOCK: a FIFO put in a message's place must not hold the session; it is cleared
    // again below, as it means nothing for a regular file.
    int fd = ::openat(directory_fd, name, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat own;
    struct stat &status = st ? *st : own;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Of the flags F_SETFL can change, O_NONBLOCK is the only one set above.
    if (!(access & O_NONBLOCK) && ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

FILE *fopen_maildrop_file(const char *path) {
    int fd = open_maildrop_file(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    FILE *file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

bool join_path(char *out, size_t size, const char *directory, const char *name) {
    if (size == 0)
        return false;
    size_t d = std::strlen(directory), n = std::strlen(name);
    if (d + 1 + n >= size) {
        out[0] = '\0';
        return false;
    }
    std::memmove(out, directory, d); // `out` may be `directory` itself
    out[d] = '/';
    std::memcpy(out + d + 1, name, n + 1);
    return true;
}

const char *scratch_directory() {
    const char *dir = settings().scratch;
    if (dir && *dir)
        return dir;
    if (host().GetHostValue) {
        const char *h = reinterpret_cast<const char *>(host().GetHostValue(HOST_VALUE_SCRATCH));
        if (h && *h)
            return h;
    }
    return "/tmp";
}

FILE *create_exclusive(const char *path, const char *mode) {
    int flags = O_CREAT | O_EXCL | O_CLOEXEC | (std::strchr(mode, '+') ? O_RDWR : O_WRONLY);
    int fd = ::open(path, flags, 0600);
    if (fd < 0)
        return nullptr;
    FILE *f = ::fdopen(fd, mode);
    if (!f) {
        ::close(fd);
        ::unlink(path);
    }
    return f;
}

bool safe_maildrop_name(const char *name) {
    if (!name || !*name)
        return false;
    if (std::strchr(name, '/') || std::strchr(name, '\\'))
        return false;
    return std::strstr(name, "..") == nullptr;
}

bool maildrop_file_name(const char *name) {
    if (!name || !*name || std::strchr(name, '/'))
        return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool has_prefix_nocase(const char *text, const char *prefix) {
    return ::strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

int64_t read_decimal(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = (value * 10 + (*p - '0')) & 0xFFFFFFFFull; // 32-bit wrap, as the record keeps
        p++;
    }
    int64_t v = static_cast<int64_t>(value);
    return negative ? -v : v;
}

} // namespace cp::maildrop_detail
