/* Fixtures for the TCP library's tests: a started instance, and a server-side connection
 * accepted from a plain client socket over loopback. Every wait is bounded (kWaitMs).
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcpip.h"

namespace tcpip_test {

inline constexpr int kWaitMs = 10000;

// A started library instance with a generous time-out, so that a broken test fails
// instead of hanging.
struct Instance {
    TcpInstance *tcp = nullptr;
    explicit Instance(int timeout = 10) { tcp = tcp_startup_ex(0, timeout, "unit test"); }
    ~Instance() { tcp_shutdown(tcp); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
};

inline int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A client socket connected to `address` (dotted IPv4 or IPv6 text) and port; -1 on failure.
inline int connect_to(const char *address, int port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto &v4 = reinterpret_cast<sockaddr_in &>(storage);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
    if (inet_pton(AF_INET, address, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, address, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof v6;
    } else {
        return -1;
    }
    int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listener on 127.0.0.1, port 0; a client socket connected to it; the server side accepted
// and, as an admitted session, given its session log unless `admitted` is false.
struct Pair {
    TcpListener *listener = nullptr;
    TcpConn *conn = nullptr;
    int client = -1;

    explicit Pair(TcpInstance *tcp, bool admitted = true) {
        if (tcp_listen(0, 0, "127.0.0.1", &listener) != 1)
            return;
        client = connect_loopback(tcp_listener_port(listener));
        if (client < 0 || tcp_check_for_connection(listener, kWaitMs) <= 0)
            return;
        conn = tcp_new(tcp, 3, 0, 0);
        if (conn != nullptr && tcp_accept_connection(listener, conn) < 1) {
            tcp_dispose(conn);
            conn = nullptr;
        }
        if (conn != nullptr && admitted)
            (void)tcp_open_session_log(conn);
    }
    ~Pair() {
        close_server();
        close_client();
        tcp_stop_listening(listener);
    }
    Pair(const Pair &) = delete;
    Pair &operator=(const Pair &) = delete;

    bool ok() const { return conn != nullptr && client >= 0; }
    void close_server() {
        if (conn != nullptr)
            tcp_close_connection(conn);
        conn = nullptr;
    }
    void close_client() {
        if (client >= 0)
            close(client);
        client = -1;
    }
};

inline bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads until `n` bytes have come, the peer closed, or kWaitMs passed without data.
inline std::string recv_exactly(int fd, size_t n) {
    std::string got;
    char buffer[16384];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0)
            break;
        size_t want = n - got.size() < sizeof buffer ? n - got.size() : sizeof buffer;
        ssize_t r = recv(fd, buffer, want, 0);
        if (r <= 0)
            break;
        got.append(buffer, static_cast<size_t>(r));
    }
    return got;
}

inline std::string recv_until_eof(int fd) {
    std::string got;
    char buffer[16384];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0)
            break;
        ssize_t r = recv(fd, buffer, sizeof buffer, 0);
        if (r <= 0)
            break;
        got.append(buffer, static_cast<size_t>(r));
    }
    return got;
}

// True when no byte is waiting on the socket right now.
inline bool nothing_waiting(int fd) {
    char c;
    ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Every result of tcp_gets until it answers below 1 (at most `limit` lines).
struct Read {
    std::vector<std::string> lines;
    int last = 1;
    bool terminated = true; // every result had its NUL right after the stored characters
};
inline Read read_lines(TcpConn *conn, int max, int limit = 1000) {
    Read r;
    std::vector<char> buffer(static_cast<size_t>(max) + 1);
    for (int i = 0; i < limit; ++i) {
        int n = tcp_gets(conn, buffer.data(), max);
        if (n < 1) {
            r.last = n;
            break;
        }
        r.terminated = r.terminated && buffer[static_cast<size_t>(n)] == '\0';
        r.lines.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
    return r;
}

// A fresh empty directory under the system's temporary directory, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tcpip-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> out;
        for (const auto &e : std::filesystem::directory_iterator(path))
            out.push_back(e.path());
        return out;
    }
};

} // namespace tcpip_test
