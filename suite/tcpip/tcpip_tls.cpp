/* TLS as the server: the handshake of STLS or of the direct-TLS port, bounded by the
 * time-out, after which TLS replaces the connection's transport in place, so tcp_gets and
 * the writes work the same. Security: plaintext read before the handshake is discarded.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <cstdio>
#include <string>

namespace tcpip {
namespace {

// Waits as OpenSSL asks after a non-blocking call; false on time-out or a fatal error.
bool wait_for_tls(TcpConn &conn, SSL *ssl, int result, Deadline deadline) {
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return wait_socket(conn.fd, POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE:
        return wait_socket(conn.fd, POLLOUT, deadline);
    default:
        return false;
    }
}

void log_handshake_failure(TcpConn &conn) {
    if (!conn.log.is_open())
        return;
    char reason[256] = "handshake failed";
    unsigned long err = ERR_peek_error();
    if (err != 0)
        ERR_error_string_n(err, reason, sizeof reason);
    char line[320];
    int n = std::snprintf(line, sizeof line, "TLS negotiation failed: %s", reason);
    conn.log.note(line, n > 0 ? static_cast<size_t>(n) : 0);
}

void log_handshake_success(TcpConn &conn, SSL *ssl) {
    if (!conn.log.is_open())
        return;
    char line[256];
    int n = std::snprintf(line, sizeof line, "TLS negotiated: %s, %s", SSL_get_version(ssl),
                          SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)));
    conn.log.note(line, n > 0 ? static_cast<size_t>(n) : 0);
}

// Records are 16 KiB; sending each on its own costs a system call and a small packet per
// record. Writes therefore go through a buffer that the writer flushes at the end of each
// write (and OpenSSL at the end of each handshake flight); reads come from the socket.
constexpr long kTlsWriteBuffer = 256 * 1024 + 4096;

bool attach_socket(SSL *ssl, int fd) {
    BIO *socket_bio = new_socket_bio(fd);
    BIO *buffer = socket_bio != nullptr ? BIO_new(BIO_f_buffer()) : nullptr;
    if (buffer == nullptr || BIO_set_write_buffer_size(buffer, kTlsWriteBuffer) != 1) {
        BIO_free(buffer);
        BIO_free(socket_bio);
        return false;
    }
    BIO_push(buffer, socket_bio);
    BIO_up_ref(socket_bio); // held as the read BIO and inside the write chain
    SSL_set_bio(ssl, socket_bio, buffer);
    return true;
}

// Sends what the write buffer holds, waiting (bounded by `deadline`) while the socket is full.
bool flush_tls(TcpConn &conn, Deadline deadline) {
    BIO *out = SSL_get_wbio(conn.ssl);
    for (;;) {
        if (BIO_flush(out) > 0)
            return true;
        if (!BIO_should_retry(out) || !wait_socket(conn.fd, POLLOUT, deadline))
            return false;
    }
}

int handshake(TcpConn &conn, const char *certfile, int mode) {
    // Replies already written go out in plaintext, in order, before the handshake; plaintext
    // already received must never be taken for data that came through TLS.
    if (!flush_output(conn))
        return 0;
    conn.in_start = conn.in_end = 0;

    std::string path = certfile != nullptr && certfile[0] != '\0' ? std::string(certfile) : conn.state->certfile_copy();
    SSL_CTX *ctx = tls_server_context(path);
    if (ctx == nullptr) {
        static const char kNote[] = "TLS negotiation failed: certificate file unusable";
        conn.log.note(kNote, sizeof kNote - 1);
        conn.failed = true;
        return 0;
    }
    SSL *ssl = SSL_new(ctx);
    SSL_CTX_free(ctx); // the SSL object holds its own reference
    if (ssl == nullptr || !attach_socket(ssl, conn.fd)) {
        SSL_free(ssl);
        conn.failed = true;
        return 0;
    }
    SSL_set_accept_state(ssl);

    const Deadline deadline = Deadline::after_seconds(timeout_of(*conn.state));
    ERR_clear_error();
    for (;;) {
        int result = SSL_do_handshake(ssl);
        if (result == 1)
            break;
        if (!wait_for_tls(conn, ssl, result, deadline)) {
            log_handshake_failure(conn);
            ERR_clear_error();
            SSL_free(ssl);
            conn.failed = true;
            return 0;
        }
    }
    conn.ssl = ssl;
    conn.at_eof = false;
    log_handshake_success(conn, ssl);
    note_kernel_tls(ssl, mode);
    return 1;
}

} // namespace

long tls_read(TcpConn &conn, char *buffer, size_t length, Deadline deadline) {
    ERR_clear_error();
    for (;;) {
        size_t n = 0;
        int result = SSL_read_ex(conn.ssl, buffer, length, &n);
        if (result == 1)
            return static_cast<long>(n);
        int error = SSL_get_error(conn.ssl, result);
        if (error == SSL_ERROR_ZERO_RETURN)
            return 0; // close_notify, or the peer's plain close (SSL_OP_IGNORE_UNEXPECTED_EOF)
        if (!wait_for_tls(conn, conn.ssl, result, deadline)) {
            ERR_clear_error();
            return -1;
        }
    }
}

bool tls_write_all(TcpConn &conn, const char *data, size_t length) {
    ERR_clear_error();
    while (length > 0) {
        size_t n = 0;
        int result = SSL_write_ex(conn.ssl, data, length, &n);
        if (result == 1) {
            data += n;
            length -= n;
            continue;
        }
        // As with plain sends, the time-out bounds each wait for the peer.
        if (!wait_for_tls(conn, conn.ssl, result, Deadline::after_seconds(timeout_of(*conn.state)))) {
            ERR_clear_error();
            return false;
        }
    }
    // The data is on the wire when the write returns, as with plain sends.
    if (!flush_tls(conn, Deadline::after_seconds(timeout_of(*conn.state)))) {
        ERR_clear_error();
        return false;
    }
    return true;
}

void tls_close(TcpConn &conn) {
    if (conn.ssl == nullptr)
        return;
    // One attempt at close_notify; a fatal error before forbids it.
    if (!conn.failed)
        (void)SSL_shutdown(conn.ssl);
    ERR_clear_error();
    SSL_free(conn.ssl);
    conn.ssl = nullptr;
}

} // namespace tcpip

extern "C" int tcp_starttls(TcpConn *conn, const char *certfile, int r1, int mode) {
    if (conn == nullptr || !conn->connected || conn->failed || conn->ssl != nullptr)
        return 0;
    try {
        return tcpip::handshake(*conn, certfile, mode);
    } catch (...) {
        conn->failed = true;
        return 0;
    }
}

extern "C" int tcp_is_secure(TcpConn *conn) { return conn != nullptr && conn->ssl != nullptr ? 1 : 0; }
