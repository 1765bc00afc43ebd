/* C++ owners over the utility library's file calls (platform/baselib.h, "Files"): a file
 * descriptor that closes once, and a replacement in progress that removes its temporary
 * file unless it was put in place. Header only; nothing here crosses a C interface.
 */
#pragma once

#include <unistd.h>

#include <cerrno>

#include <string>
#include <string_view>
#include <utility>

#include "platform/baselib.h"

namespace base {

// Owns one file descriptor: closes it once, when destroyed or reset; movable, not copyable.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the present descriptor (if any) and takes `fd`.
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0)
            (void)::close(old);
    }
    // Closes now and says whether the close succeeded (a write's last error shows here).
    [[nodiscard]] bool close() {
        int old = std::exchange(fd_, -1);
        return old < 0 || ::close(old) == 0;
    }

  private:
    int fd_ = -1;
};

[[nodiscard]] inline bool write_all(int fd, const void *data, size_t length) {
    return file_write_all(fd, data, length) == 1;
}
[[nodiscard]] inline bool write_all(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()); }

// file_lock_whole: an exclusive OFD lock on the whole file; with `wait` false, false at once
// when someone else holds it.
[[nodiscard]] inline bool lock_whole_file(int fd, bool wait) { return file_lock_whole(fd, wait ? 1 : 0) == 1; }

// A replacement in progress: the temporary file beside `path` (file_create_beside), open for
// writing. commit() puts it in place (file_put_in_place); a replacement destroyed without
// a commit closes and removes its temporary file.
class Replacement {
  public:
    Replacement(std::string path, const char *prefix, const char *suffix, unsigned mode)
        : path_(std::move(path)) {
        std::string temp(path_.size() + (prefix ? std::char_traits<char>::length(prefix) : 0) +
                             (suffix ? std::char_traits<char>::length(suffix) : 0) + 64,
                         '\0');
        fd_.reset(file_create_beside(path_.c_str(), prefix, suffix, mode, temp.data(), temp.size()));
        if (fd_)
            temp_ = temp.c_str();
    }
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;
    ~Replacement() { abandon(); }

    // False when the temporary file could not be created (errno says why).
    [[nodiscard]] bool open() const { return static_cast<bool>(fd_); }
    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] const std::string &temp() const { return temp_; }
    // Puts the temporary file in place under `flags` (FILE_KEEP_MODE, FILE_KEEP_OWNER,
    // FILE_DURABLE). False with errno set; the temporary file is then gone either way.
    [[nodiscard]] bool commit(unsigned flags) {
        if (!fd_)
            return false;
        last_result_ = file_put_in_place(fd_.release(), temp_.c_str(), path_.c_str(), flags);
        temp_.clear();
        return last_result_ == 1;
    }
    // What file_put_in_place answered (1, or minus the step that failed); 0 before a commit.
    [[nodiscard]] int result() const { return last_result_; }
    // Closes and removes the temporary file (nothing once committed).
    void abandon() {
        int saved = errno; // the failure being reported stays in errno
        fd_.reset();
        if (!temp_.empty())
            (void)::unlink(temp_.c_str());
        temp_.clear();
        errno = saved;
    }

  private:
    std::string path_;
    std::string temp_;
    UniqueFd fd_;
    int last_result_ = 0;
};

} // namespace base
