/* A listening Unix stream socket served by a thread of its own: binding it safely at a path
 * (a stale socket is replaced; a live one or a file of another kind refuses), the pipe that
 * wakes the thread to stop, and stopping (join, close, remove the socket file). The control
 * socket and the recipient map are built on it; each words its own errors.
 * Security: the socket file's mode is set without following a symbolic link; with
 * `private_umask` it is also created under umask 0177, so it is never reachable by others.
 */
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <functional>
#include <string>
#include <thread>

namespace host {

struct UnixServiceOptions {
    mode_t mode = 0600;          // the socket file's mode once bound
    bool private_umask = false;  // create under umask 0177 (only while no other thread runs)
    bool nonblocking = false;    // the listening socket (accept) does not block
    int backlog = 16;
};

// Why bind failed; `error_number` tells the rest for the stages that are system calls.
enum class UnixBindError { none, path_too_long, not_a_socket, in_use, socket, bind, pipe };

// `path` as a socket address; false when it is too long for one.
[[nodiscard]] bool unix_address(const std::string &path, sockaddr_un &addr);

class UnixService {
public:
    UnixService() = default;
    ~UnixService();
    UnixService(const UnixService &) = delete;
    UnixService &operator=(const UnixService &) = delete;

    // Creates the listening socket at `path` and the wake pipe.
    [[nodiscard]] UnixBindError bind(const std::string &path, const UnixServiceOptions &options, int &error_number);
    // Runs `body` on the service's thread; it returns once wake_fd() is readable.
    void start(std::function<void()> body);
    // Wakes and joins the thread, closes the socket and the pipe, removes the socket file.
    void stop();

    int listen_fd() const { return listen_fd_; }
    int wake_fd() const { return wake_[0]; }

private:
    std::string path_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace host
