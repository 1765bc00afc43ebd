/* Connection objects: creation, accepting a client into one, the peer's address, and the
 * close that flushes pending output, ends TLS and frees the object.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

extern "C" TcpConn *tcp_new(TcpInstance *instance, int kind, int r1, int r2) {
    if (instance == nullptr)
        return nullptr;
    auto *conn = new (std::nothrow) TcpConn;
    if (conn == nullptr)
        return nullptr;
    conn->state = instance->state;
    conn->in.reset(new (std::nothrow) char[tcpip::kInputBufferSize]);
    conn->out.reset(new (std::nothrow) char[tcpip::kOutputBufferSize]);
    if (!conn->in || !conn->out) {
        delete conn;
        return nullptr;
    }
    return conn;
}

extern "C" int tcp_accept_connection(TcpListener *listener, TcpConn *conn) {
    if (listener == nullptr || listener->fd < 0 || conn == nullptr || conn->fd >= 0) {
        tcpip::set_last_error_from_errno(EINVAL);
        return 0;
    }
    // First the balancers' clients whose PROXY header the intake thread has read.
    sockaddr_in6 peer{};
    int fd = -1;
    bool proxied = false;
    tcpip::ProxyReady ready;
    if (listener->ready && listener->ready->pop(ready)) {
        fd = ready.fd;
        peer = ready.peer;
        proxied = true;
    } else {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        do {
            len = sizeof from;
            fd = accept4(listener->fd, reinterpret_cast<sockaddr *>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            tcpip::set_last_error_from_errno(errno);
            return 0;
        }
        peer = tcpip::peer_from(from);
        // Replies are whole lines written at once; Nagle's delay would only slow the dialogue.
        int one = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Behind a balancer the client's address is the one its PROXY header names: that
        // connection comes back through the ready queue once its header is read.
        switch (tcpip::proxy_admit(fd, peer, listener->ready)) {
        case tcpip::ProxyVerdict::Serve:
            break;
        case tcpip::ProxyVerdict::Refuse:
            close(fd);
            tcpip::set_last_error_from_errno(ECONNREFUSED);
            return 0;
        case tcpip::ProxyVerdict::Deferred:
            tcpip::set_last_error(TCP_EWOULDBLOCK);
            return 0;
        }
    }

    conn->fd = fd;
    conn->peer = peer;
    conn->connected = true;
    conn->failed = false;
    conn->at_eof = false;
    conn->proxied = proxied;
    conn->input_seen = false;
    conn->in_start = conn->in_end = 0;
    conn->out_len = 0;
    tcpip::registry_add(*conn);
    return 1; // the session log starts with tcp_open_session_log, once the client is admitted
}

extern "C" void tcp_dispose(TcpConn *conn) {
    if (conn == nullptr)
        return;
    if (conn->connected) {
        // Not meant for a connected object, but it must not leak the socket either.
        tcp_close_connection(conn);
        return;
    }
    delete conn;
}

extern "C" int tcp_string_to_ipv4(const char *text, uint32_t *out) {
    if (text == nullptr || out == nullptr)
        return 0;
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1)
        return 0;
    *out = address.s_addr;
    return 1;
}

extern "C" void tcp_close_connection(TcpConn *conn) {
    if (conn == nullptr)
        return;
    if (conn->connected) {
        if (!conn->failed)
            (void)tcpip::flush_output(*conn);
        if (conn->ssl != nullptr)
            tcpip::tls_close(*conn);
        // Send our FIN first and throw away what the client has already sent: closing with
        // unread input would reset the connection and could destroy the last reply.
        (void)shutdown(conn->fd, SHUT_WR);
        for (int i = 0; i < 64; ++i) { // into the input buffer, not onto the caller's small stack
            ssize_t n = recv(conn->fd, conn->in.get(), tcpip::kInputBufferSize, MSG_DONTWAIT);
            if (n <= 0 && !(n < 0 && errno == EINTR))
                break;
        }
        tcpip::registry_remove(*conn);
        close(conn->fd);
        conn->fd = -1;
        conn->connected = false;
    }
    conn->log.close();
    delete conn;
}
