/* The transport under the buffered reader and writer: the plain non-blocking socket with
 * poll()-bounded waits, or the TLS layer once a handshake has replaced it; and a file's bytes
 * sent straight from the page cache on the plain socket.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

namespace tcpip {

bool wait_socket(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, deadline.remaining_ms());
        if (n > 0)
            return true; // ready, or an error or hang-up that the next call will report
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

long transport_read(TcpConn &conn, char *buffer, size_t length, Deadline deadline) {
    if (conn.ssl != nullptr)
        return tls_read(conn, buffer, length, deadline);
    for (;;) {
        ssize_t n = recv(conn.fd, buffer, length, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!wait_socket(conn.fd, POLLIN, deadline))
            return -1;
    }
}

bool transport_write_all(TcpConn &conn, const char *data, size_t length) {
    if (conn.ssl != nullptr)
        return tls_write_all(conn, data, length);
    // The time-out bounds each wait for the peer to take more, so a slow but live client
    // can receive a large message.
    while (length > 0) {
        ssize_t n = send(conn.fd, data, length, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_socket(conn.fd, POLLOUT, Deadline::after_seconds(timeout_of(*conn.state))))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

FileSend transport_send_file(TcpConn &conn, int file, int64_t offset, size_t length) {
    if (conn.ssl != nullptr)
        return FileSend::Unsupported; // records are made in user space
    off_t at = static_cast<off_t>(offset);
    bool began = false;
    while (length > 0) {
        // Pieces of at most 1 GiB, the most one call takes on every kernel.
        const size_t piece = length < (size_t{1} << 30) ? length : size_t{1} << 30;
        ssize_t n = sendfile(conn.fd, file, &at, piece);
        if (n > 0) {
            began = true;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return FileSend::Failed; // the file is shorter than the caller said
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_socket(conn.fd, POLLOUT, Deadline::after_seconds(timeout_of(*conn.state))))
                return FileSend::Failed;
            continue;
        }
        if (!began && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return FileSend::Unsupported;
        return FileSend::Failed;
    }
    return FileSend::Sent;
}

} // namespace tcpip
