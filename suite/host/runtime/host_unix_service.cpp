/* A listening Unix socket with its thread and wake pipe: see host_unix_service.h. */
#include "host_unix_service.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

// True when a server answers at `addr`.
bool answers(const sockaddr_un &addr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left by a process that has ended still exists, but connecting to it is
    // refused. A live server sees this probe as a connection that closes without sending anything.
    bool live = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return live;
}

} // namespace

bool unix_address(const std::string &path, sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit as well, hence >=: with Linux's 108-byte field the longest
    // path is 107 characters.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

UnixService::~UnixService() { stop(); }

UnixBindError UnixService::bind(const std::string &path, const UnixServiceOptions &options, int &error_number) {
    error_number = 0;
    sockaddr_un addr;
    if (!unix_address(path, addr))
        return UnixBindError::path_too_long;
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is refused as not a socket, even when it
    // points to one.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return UnixBindError::not_a_socket;
        if (answers(addr))
            return UnixBindError::in_use;
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (options.nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        error_number = errno;
        return UnixBindError::socket;
    }
    // The mode is set without following a symbolic link, should one have replaced the socket
    // between bind and chmod.
    mode_t old_mask = options.private_umask ? ::umask(0177) : 0;
    int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    int bind_errno = errno;
    if (options.private_umask)
        ::umask(old_mask);
    // The order matters: a failed bind leaves the path's mode alone, and the mode is final before
    // listen lets the first client connect.
    if (rc != 0 || ::fchmodat(AT_FDCWD, path.c_str(), options.mode, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::listen(fd, options.backlog) != 0) {
        error_number = rc != 0 ? bind_errno : errno;
        ::close(fd);
        return UnixBindError::bind;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        error_number = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return UnixBindError::pipe;
    }
    // Stored only once everything has succeeded, so stop() after a failed bind has no listening
    // socket to close and removes no file.
    listen_fd_ = fd;
    path_ = path;
    return UnixBindError::none;
}

// Call after bind(), since the body waits on wake_fd(). Starting again while a thread is still
// joinable would end the process, so stop() comes first.
void UnixService::start(std::function<void()> body) { thread_ = std::thread(std::move(body)); }

void UnixService::stop() {
    // The thread is joined before any descriptor is closed, because the body may still be using
    // them. Each part checks its own state and resets it, so a second call, or the destructor's,
    // does nothing. It must not be called from the body, which cannot join itself.
    if (thread_.joinable()) {
        char byte = 1;
        ssize_t ignored = ::write(wake_[1], &byte, 1);
        (void)ignored;
        thread_.join();
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink(path_.c_str());
    }
    for (int &fd : wake_)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

} // namespace host
