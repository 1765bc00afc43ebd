/* Control socket transport: a Unix stream socket, one request line and one reply line per
 * connection, newline-terminated JSON. Connections are served one at a time.
 * Security: a request longer than kMaxRequest or slower than the time-out is dropped.
 */
#include "host_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace host {
namespace {

// Bounds what one connection can make the server hold in memory; read_line applies it to the
// request and kMaxReply to the answer on the client side.
constexpr size_t kMaxRequest = 65536;
constexpr size_t kMaxReply = 16 * 1024 * 1024;
constexpr int kRequestTimeoutMs = 5000;
// Longer than the request time-out because it covers the handler's work, such as a kick waiting up
// to 10 s, and any connections served ahead of this one.
constexpr int kReplyTimeoutMs = 60000;

// Returns a connected descriptor that the caller must close, or -1 with `error` set.
int connect_to(const std::string &path, std::string &error) {
    sockaddr_un addr;
    if (!unix_address(path, addr)) {
        error = "control socket path too long: " + path;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // The message is built before the close, which could overwrite errno.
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
    // The deadline is fixed once for the whole line, so a peer sending one byte at a time cannot
    // extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Must be tested before poll, since a negative time-out would make it wait forever. Less
        // than a whole millisecond left rounds to 0 and counts as expired.
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A peer that closes without a newline still delivers its text as a line; one that closes
        // without sending anything is a failure.
        if (n == 0)
            return !line.empty();
        for (ssize_t i = 0; i < n; ++i) {
            // Bytes after the newline in the same chunk are dropped, which fits one line per
            // connection.
            if (buffer[i] == '\n')
                return true;
            line += buffer[i];
        }
        // Stops a peer that keeps sending without a newline from growing the string until the
        // deadline.
        if (line.size() > limit)
            return false;
    }
}

bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; without it SIGPIPE would by default end the process.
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

// The thread runs on this object, so it has to end before the members go.
ControlServer::~ControlServer() { stop(); }

bool ControlServer::bind(const std::string &path, std::string &error) {
    int error_number = 0;
    // Each failure breaks out to the shared `return false` with its own message; only the socket,
    // bind and pipe cases use `error_number`.
    switch (service_.bind(path, {.mode = 0600, .private_umask = true, .nonblocking = false, .backlog = 16},
                          error_number)) {
    case UnixBindError::none:
        return true;
    case UnixBindError::path_too_long:
        error = "control socket path too long: " + path;
        break;
    case UnixBindError::not_a_socket:
        error = path + " exists and is not a socket";
        break;
    case UnixBindError::in_use:
        error = "a server is already running (" + path + " answers)";
        break;
    case UnixBindError::socket:
        error = std::string("socket: ") + std::strerror(error_number);
        break;
    case UnixBindError::bind:
        error = "cannot create the control socket " + path + ": " + std::strerror(error_number);
        break;
    case UnixBindError::pipe:
        error = std::string("pipe: ") + std::strerror(error_number);
        break;
    }
    return false;
}

void ControlServer::start(ControlHandler handler) {
    // Stored before the thread starts, because run() reads it without a lock.
    handler_ = std::move(handler);
    service_.start([this] { run(); });
}

void ControlServer::stop() { service_.stop(); }

void ControlServer::run() {
    const int listen_fd = service_.listen_fd();
    for (;;) {
        // The poll has no time-out, so an idle thread leaves only when the wake descriptor becomes
        // readable or poll fails.
        pollfd p[2] = {{listen_fd, POLLIN, 0}, {service_.wake_fd(), POLLIN, 0}};
        int rc = ::poll(p, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        // The wake descriptor is looked at before the listener, so connections still queued at a
        // stop are not served.
        if (rc < 0 || (p[1].revents & POLLIN))
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Served on this same thread: the next client waits in the backlog, and a stop is noticed
        // only after this call returns.
        serve_one(client);
        ::close(client);
    }
}

void ControlServer::serve_one(int client) {
    std::string line;
    // No reply is sent for an incomplete or oversized request; the client sees the connection
    // close and reports "no answer from the server".
    if (!read_line(client, line, kMaxRequest, kRequestTimeoutMs))
        return;
    nlohmann::json reply;
    // With exceptions turned off, bad JSON yields a discarded value, tested next together with
    // valid JSON that is not an object, such as `[1]`.
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        reply = {{"ok", false}, {"error", "malformed request"}};
    } else {
        // An exception leaving the thread's function would terminate the whole server, so it
        // becomes an error reply instead.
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
    // JSON escapes newlines inside strings, so the one added here is the only one and marks the
    // end of the request.
    bool sent = write_all(fd, request.dump() + "\n");
    std::string line;
    // The answer is awaited only if the request went out whole. A failed send, a time-out, an
    // oversized reply and an empty close all end in the same error below.
    bool got = sent && read_line(fd, line, kMaxReply, kReplyTimeoutMs);
    ::close(fd);
    if (!got) {
        error = "no answer from the server at " + path;
        return false;
    }
    reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        error = "malformed answer from the server";
        return false;
    }
    // True means only that a JSON object came back. A refusal by the server also arrives this way,
    // so callers still have to look at "ok".
    return true;
}

} // namespace host
