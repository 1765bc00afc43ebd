/* Buffered line input: tcp_gets returns one line (LF or CR LF kept) or a piece of `max`
 * characters of a longer one, within the time-out; tcp_flush_input throws away unread input.
 * Security: client bytes are copied into the caller's buffer only up to its stated size.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

// A TLS record of type handshake (22) with a major version of 3: the client's hello.
bool starts_like_tls_handshake(const unsigned char *bytes, ssize_t n) {
    return n >= 1 && bytes[0] == 0x16 && (n < 2 || bytes[1] == 0x03);
}

} // namespace

extern "C" int tcp_gets(TcpConn *conn, char *buffer, int max) {
    if (conn == nullptr || buffer == nullptr || max < 1)
        return -1;
    buffer[0] = '\0';
    if (!conn->connected || conn->failed)
        return -1;

    const size_t limit = static_cast<size_t>(max);
    size_t stored = 0;
    // The time-out covers the whole line, so a client trickling bytes cannot hold it open.
    const tcpip::Deadline deadline = tcpip::Deadline::after_seconds(tcpip::timeout_of(*conn->state));
    for (;;) {
        size_t available = conn->in_end - conn->in_start;
        if (available > 0) {
            const char *src = conn->in.get() + conn->in_start;
            size_t take = available < limit - stored ? available : limit - stored;
            const void *lf = std::memchr(src, '\n', take);
            size_t n = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - src) + 1 : take;
            std::memcpy(buffer + stored, src, n);
            stored += n;
            conn->in_start += n;
            if (lf != nullptr || stored == limit) {
                buffer[stored] = '\0';
                conn->log.received(buffer, stored);
                return static_cast<int>(stored);
            }
        }
        conn->in_start = conn->in_end = 0;
        if (conn->at_eof) {
            buffer[0] = '\0'; // a last line without its end is not a command
            return 0;
        }
        // About to wait for the client: anything still buffered for it goes out first, so
        // that a reply written with flag 1 can never leave both sides waiting.
        if (conn->out_len > 0 && !tcpip::flush_output(*conn)) {
            buffer[0] = '\0';
            return -1;
        }
        long got = tcpip::transport_read(*conn, conn->in.get(), tcpip::kInputBufferSize, deadline);
        if (got == 0) {
            conn->at_eof = true;
            continue;
        }
        if (got < 0) {
            conn->failed = true;
            conn->timed_out = deadline.passed();
            buffer[0] = '\0';
            return -1;
        }
        conn->in_end = static_cast<size_t>(got);
        if (!conn->input_seen) {
            conn->input_seen = true;
            if (conn->ssl == nullptr && !tcpip::proxy_first_input_ok(*conn, conn->in.get(), conn->in_end)) {
                conn->failed = true;
                conn->in_start = conn->in_end = 0;
                buffer[0] = '\0';
                return -1;
            }
        }
    }
}

extern "C" int tcp_wait_hangup(TcpConn *conn, int ms) {
    if (conn == nullptr || !conn->connected || conn->fd < 0)
        return 1;
    // No events asked for: poll reports only what it always reports, the hang-up (both
    // directions shut down) and errors. A peer's FIN alone shuts down only our reading side.
    pollfd p{conn->fd, 0, 0};
    const int ready = ::poll(&p, 1, ms < 0 ? 0 : ms);
    return ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
}

extern "C" int tcp_flush_input(TcpConn *conn) {
    if (conn == nullptr || !conn->connected)
        return 0;
    conn->in_start = conn->in_end = 0;
    // What is discarded goes through the input buffer, not through the caller's small stack.
    char *scrap = conn->in.get();
    constexpr size_t scrap_size = tcpip::kInputBufferSize;
    if (conn->ssl != nullptr) {
        // Only what the TLS layer has already decrypted counts as received.
        for (int i = 0; i < 64 && SSL_pending(conn->ssl) > 0; ++i) {
            size_t n = 0;
            if (SSL_read_ex(conn->ssl, scrap, scrap_size, &n) != 1)
                break;
        }
        return 1;
    }
    // Bytes already queued on the socket were sent before the client saw our reply: in front
    // of a handshake they are commands pipelined after STLS and must never be read as if
    // they had come through TLS. A queue that starts with the client's hello has no such
    // bytes and is left for the handshake. Bounded: at most 64 reads.
    for (int i = 0; i < 64; ++i) {
        unsigned char head[2];
        ssize_t peeked = recv(conn->fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && errno == EINTR)
            continue;
        if (peeked <= 0 || starts_like_tls_handshake(head, peeked))
            break;
        ssize_t n = recv(conn->fd, scrap, scrap_size, MSG_DONTWAIT);
        if (n <= 0)
            break;
    }
    return 1;
}
