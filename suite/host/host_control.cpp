/* Control socket transport: a Unix stream socket, one request line and one reply line per
 * connection, newline-terminated JSON. Connections are served one at a time.
 * Security: a request longer than kMaxRequest or slower than the time-out is dropped.
 */
#include "host_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace host {
namespace {

constexpr size_t kMaxRequest = 65536;
constexpr size_t kMaxReply = 16 * 1024 * 1024;
constexpr int kRequestTimeoutMs = 5000;
// Longer than the request time-out because the client's wait also covers the handler's work and
// any connections served before it.
constexpr int kReplyTimeoutMs = 60000;

bool make_address(const std::string &path, sockaddr_un &addr, std::string &error) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // `>=` leaves room for the terminating null that the copy below includes: with a 108-byte
    // sun_path, the longest accepted path has 107 bytes.
    if (path.size() >= sizeof addr.sun_path) {
        error = "control socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Returns a connected descriptor that the caller must close, or -1 with `error` set. Serves both
// the client and the liveness probe in bind().
int connect_to(const std::string &path, std::string &error) {
    sockaddr_un addr;
    if (!make_address(path, addr, error))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        error = "cannot reach the server at " + path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to a newline (not kept), at most `limit` bytes, waiting at most `timeout_ms` in
// all. EOF ends the line too.
bool read_line(int fd, std::string &line, size_t limit, int timeout_ms) {
    line.clear();
    // One fixed deadline covers the whole line, so a peer sending a byte now and then cannot
    // extend it. The steady clock keeps changes of the system time from affecting it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        // The retry recomputes the time left, so signals do not lengthen the wait.
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A final line without a newline is accepted, but a connection closed without sending
        // anything is not a request. The probe in bind() makes exactly such a connection.
        if (n == 0)
            return !line.empty();
        for (ssize_t i = 0; i < n; ++i) {
            // Whatever follows the newline in the buffer is discarded, as a connection carries one
            // line each way.
            if (buffer[i] == '\n')
                return true;
            line += buffer[i];
        }
        // Tested after each chunk rather than each byte, so the string can exceed the limit by at
        // most one buffer before the read is given up.
        if (line.size() > limit)
            return false;
    }
}

bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone away into an error return instead of a SIGPIPE that would by default end the
        // process.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

ControlServer::~ControlServer() { stop(); }

bool ControlServer::bind(const std::string &path, std::string &error) {
    sockaddr_un addr;
    if (!make_address(path, addr, error))
        return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path is refused as a non-socket
    // instead of being replaced.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        std::string ignored;
        // A socket file outlives the process that made it; only a connection attempt tells a
        // listening server from a leftover file.
        int probe = connect_to(path, ignored);
        if (probe >= 0) {
            ::close(probe);
            error = "a server is already running (" + path + " answers)";
            return false;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // The mask 0177 creates the file with at most mode 0600, leaving no moment before the chmod
    // when others could connect. The umask belongs to the whole process, so files made by other
    // threads meanwhile would get it too.
    mode_t old_mask = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // Saved at once because later calls may change errno; a chmod or listen failure is reported
    // from errno itself.
    int bind_errno = errno;
    ::umask(old_mask);
    if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot create the control socket " + path + ": " + std::strerror(rc != 0 ? bind_errno : errno);
        ::close(fd);
        return false;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // Set only after every step succeeded. After a refused bind, stop() therefore finds -1 and
    // does not unlink a socket that belongs to another running server.
    listen_fd_ = fd;
    path_ = path;
    return true;
}

// Needs a successful bind() first. The handler is stored before the thread exists and then runs on
// that thread, one request at a time.
void ControlServer::start(ControlHandler handler) {
    handler_ = std::move(handler);
    thread_ = std::thread([this] { run(); });
}

// The order matters: wake the thread, join it, then close the descriptors it polls. A repeated
// call finds nothing left to do, so the destructor may follow an explicit stop(). It must not be
// called from the handler, since a thread cannot join itself.
void ControlServer::stop() {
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

void ControlServer::run() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int rc = ::poll(p, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        // The wake pipe is checked before the listening socket, so a stop takes precedence over
        // waiting connections. A request already being served is finished first.
        if (rc < 0 || (p[1].revents & POLLIN))
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve_one(client);
        ::close(client);
    }
}

// A request that is too long, too slow or empty gets no reply, only the close in run(); one that
// is read but is not a JSON object gets an error reply.
void ControlServer::serve_one(int client) {
    std::string line;
    if (!read_line(client, line, kMaxRequest, kRequestTimeoutMs))
        return;
    nlohmann::json reply;
    // With exceptions switched off, a syntax error yields a discarded value, which is tested next.
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        reply = {{"ok", false}, {"error", "malformed request"}};
    } else {
        // An exception leaving the thread function would terminate the server, so a failing
        // handler becomes an error reply.
        try {
            reply = handler_(request);
        } catch (const std::exception &e) {
            reply = {{"ok", false}, {"error", std::string("request failed: ") + e.what()}};
        }
    }
    (void)write_all(client, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

bool control_request(const std::string &path, const nlohmann::json &request, nlohmann::json &reply,
                     std::string &error) {
    int fd = connect_to(path, error);
    if (fd < 0) {
        error += " (is `corvane serve` running with this --base?)";
        return false;
    }
    // dump() escapes line feeds inside strings, so the only raw newline is the one that ends the
    // request.
    bool sent = write_all(fd, request.dump() + "\n");
    std::string line;
    bool got = sent && read_line(fd, line, kMaxReply, kReplyTimeoutMs);
    ::close(fd);
    // Covers a failed send, the time-out and a server that closed the connection without replying.
    if (!got) {
        error = "no answer from the server at " + path;
        return false;
    }
    reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        error = "malformed answer from the server";
        return false;
    }
    return true;
}

} // namespace host
