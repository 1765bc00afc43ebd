/* Internal records of the TCP library: the instance settings, listeners, connections and the
 * helpers the source files share. Nothing here crosses the library's C interface; only the
 * functions of platform/tcpip.h (and platform/tcpip_cert.h, platform/tcpip_service.h) are
 * exported.
 */
#pragma once

// The public declarations get default visibility; everything else in the library is hidden.
#pragma GCC visibility push(default)
#include "platform/tcpip.h"
#include "platform/tcpip_cert.h"
#include "platform/tcpip_service.h"
#pragma GCC visibility pop

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tcpip {

/* Settings shared by the connections of one instance. The host thread may change them while
 * sessions run: numbers are atomics, texts are guarded by `mutex` and read as copies. */
struct InstanceState {
    std::atomic<int> timeout_seconds{30};
    std::atomic<int> log_mode{0};
    std::atomic<int> log_keep_days{0};     // 0: session logs are never pruned
    std::atomic<int64_t> next_prune{0};    // time(nullptr) from which the next pruning is due

    mutable std::mutex mutex;
    std::string certfile;   // default certificate file for tcp_starttls (guarded)
    std::string log_dir;    // session-log directory, "" for none (guarded)
    std::string log_prefix; // session-log file-name prefix (guarded)
    std::string name;       // the name the instance was started with (guarded)

    std::string certfile_copy() const;
};

/* A time-out applied to one operation, as a deadline on the monotonic clock. */
struct Deadline {
    int64_t at_ms; // CLOCK_MONOTONIC milliseconds

    static Deadline after_seconds(int seconds);
    /* Milliseconds left for poll(), 0 once passed; never more than INT_MAX. */
    int remaining_ms() const;
    bool passed() const { return remaining_ms() == 0; }
};

int64_t monotonic_ms();

/* The configured time-out of a connection's instance, at least one second. */
int timeout_of(const InstanceState &state);

/* ---- Session log (tcpip_sessionlog.cpp) ------------------------------------------------ */

/* One connection's session log file; closed state when logging is off. Owned by the
 * connection, used by its thread only. */
class SessionLog {
public:
    SessionLog() = default;
    ~SessionLog();
    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;

    /* Creates "<prefix><unique>.LOG" in the instance's directory when logging is on, and
     * prunes the directory's old logs when that is due. */
    void open_for(InstanceState &state);
    void close();
    bool is_open() const { return fd_ >= 0; }

    /* A line the client sent (terminator included or not); secrets are masked. */
    void received(const char *data, size_t length);
    /* Text written to the client; only the first line of a reply is kept. */
    void sent(const char *data, size_t length);
    /* A note of the library or of the caller (tcp_debug_fprintf). */
    void note(const char *text, size_t length);

private:
    void open_file(InstanceState &state);
    void prune(InstanceState &state, const std::string &directory, const std::string &prefix);
    void write_entry(char direction, const char *text, size_t length);

    int fd_ = -1;
    bool reply_logged_ = false;  // the current reply's first line is in the log
    bool in_submission_ = false; // receiving a message body (XTND XMIT) until "."
    bool mid_line_ = false;      // the last piece received did not end its line
    bool sasl_response_ = false; // a "+ " challenge went out: the next line is a secret
};

/* ---- Connections ------------------------------------------------------------------------ */

inline constexpr size_t kInputBufferSize = 16 * 1024;
inline constexpr size_t kOutputBufferSize = 64 * 1024;

} // namespace tcpip

/* A connection object (opaque to callers). */
struct TcpConn {
    std::shared_ptr<tcpip::InstanceState> state;
    int fd = -1;
    sockaddr_in6 peer{}; // an IPv4 client as its IPv4-mapped address (tcpip_address.cpp)
    bool connected = false;
    bool failed = false; // a read or write failed or timed out: nothing more is transferred
    bool at_eof = false; // the peer closed its side
    bool timed_out = false; // a read ran past its deadline (tcp_end_cause)
    bool proxied = false;     // accepted from a trusted balancer, its PROXY header read
    bool input_seen = false;  // the first bytes from the client have been read
    SSL *ssl = nullptr;  // set once a TLS handshake succeeded

    // Received bytes not yet returned by tcp_gets: in[in_start, in_end).
    std::unique_ptr<char[]> in;
    size_t in_start = 0;
    size_t in_end = 0;

    // Output appended by buffered writes and not yet sent: out[0, out_len).
    std::unique_ptr<char[]> out;
    size_t out_len = 0;

    tcpip::SessionLog log;
    uint64_t id = 0; // in the registry of live connections while connected (0: not listed)
};

struct TcpInstance {
    std::shared_ptr<tcpip::InstanceState> state;
};

namespace tcpip {
class ReadyQueue;
}

struct TcpListener {
    int fd = -1;
    // Connections from trusted balancers whose PROXY header has been read off this thread,
    // waiting to be accepted (tcpip_proxy_intake.cpp).
    std::shared_ptr<tcpip::ReadyQueue> ready;
};

namespace tcpip {

/* ---- Addresses (tcpip_address.cpp) ---------------------------------------------------- */

/* True when the 16 bytes are an IPv4-mapped IPv6 address (::ffff:a.b.c.d). */
[[nodiscard]] bool is_mapped_ipv4(const unsigned char *a16);
/* A peer as the library keeps it: AF_INET6, an IPv4 address (AF_INET) as its mapped form. */
[[nodiscard]] sockaddr_in6 peer_from(const sockaddr_storage &address);
/* The same from a bare address (network byte order) and a port (host byte order). */
[[nodiscard]] sockaddr_in6 peer_from_ipv4(uint32_t address, uint16_t port);
[[nodiscard]] sockaddr_in6 peer_from_ipv6(const unsigned char *a16, uint16_t port);
/* The peer's text into out (TCP_PEER_TEXT_SIZE bytes): dotted for an IPv4-mapped address,
 * RFC 5952 otherwise; "" when it cannot be formed. */
void peer_text(const sockaddr_in6 &peer, char *out);

/* ---- Errors (tcpip_errors.cpp) --------------------------------------------------------- */

/* Records errno (mapped to the suite's numbering) as the calling thread's last error. */
void set_last_error_from_errno(int err);
void set_last_error(int code);
int last_error_value();

/* ---- Transport (tcpip_transport.cpp) ---------------------------------------------------- */

/* Reads up to `length` bytes from the plain socket or the TLS layer, waiting until the
 * deadline. > 0 bytes read; 0 the peer closed; -1 time-out or failure. */
[[nodiscard]] long transport_read(TcpConn &conn, char *buffer, size_t length, Deadline deadline);
/* Sends all `length` bytes; each wait for the peer to take more is bounded by the
 * connection's time-out. true when everything was sent. */
[[nodiscard]] bool transport_write_all(TcpConn &conn, const char *data, size_t length);
/* What sending from a file came to. */
enum class FileSend {
    Sent,        // every byte is on its way
    Failed,      // the peer failed, timed out or the file ended early: the connection is done
    Unsupported, // nothing was sent: the file cannot be sent this way (send the bytes instead)
};
/* Sends `length` bytes of the regular file `file` from `offset` on the plain socket; the
 * kernel takes them from the page cache without a copy. Each wait for the peer is bounded by
 * the connection's time-out, as in transport_write_all. */
[[nodiscard]] FileSend transport_send_file(TcpConn &conn, int file, int64_t offset, size_t length);
/* Waits for the socket to become readable (events POLLIN) or writable (POLLOUT).
 * true when ready before the deadline. */
[[nodiscard]] bool wait_socket(int fd, short events, Deadline deadline);

/* Sends the output buffer. true when it is empty afterwards. */
[[nodiscard]] bool flush_output(TcpConn &conn);

/* ---- TLS (tcpip_tls.cpp, tcpip_tls_bio.cpp) ---------------------------------------------- */

/* TLS read/write on a secured connection with the transport's result conventions. */
[[nodiscard]] long tls_read(TcpConn &conn, char *buffer, size_t length, Deadline deadline);
[[nodiscard]] bool tls_write_all(TcpConn &conn, const char *data, size_t length);
/* Sends close_notify without waiting and frees the TLS state. */
void tls_close(TcpConn &conn);
/* A file or directory named as in the settings: "base:NAME" in the suite's base directory,
 * "local:NAME" in this host's local one (either prefix in any case), anything else as it
 * stands. */
std::string suite_path(const std::string &name);
/* A server context for a certificate file (PEM: chain and key; the name as suite_path takes
 * it), cached per file; the caller
 * gets its own reference (SSL_CTX_free). NULL when the file cannot be used, with the reason
 * in `reason` when given. A cached context of the same file stays in use when the file can
 * no longer be read or its new content is unusable (the failure is noted once). */
SSL_CTX *tls_server_context(const std::string &path, std::string *reason = nullptr);
/* Drops the cached server contexts (sessions keep their own references). */
void tls_release_cache();
/* A BIO over the socket that never raises SIGPIPE. NULL on failure. */
BIO *new_socket_bio(int fd);
/* Kernel TLS (tcpip_ktls.cpp): whether server contexts ask for it (the kernel offers it and
 * CORVANE_KTLS does not turn it off; decided once), and the count of a secured connection of
 * `mode` (TCP_TLS_*) whose sending the kernel took. */
bool kernel_tls_wanted();
void note_kernel_tls(SSL *ssl, int mode);

/* ---- Notes to the host and live connections (tcpip_notes.cpp, tcpip_registry.cpp) ------ */

/* Hands a note to the host's handler, if one is set. */
void note(const TcpNote &n);
/* Listener notes; the first listener note after a round opens the next round. */
void note_listening(int port, int bound_port, const char *iface);
void note_listen_failed(int port, const char *iface, int err, const char *reason);
/* Ends an open round of listener attempts (TCP_NOTE_LISTEN_ROUND), if one is open. */
void note_round_done();
/* Certificate notes. */
void note_certificate(bool loaded, const std::string &path, const std::string &reason);

/* ---- PROXY protocol (tcpip_proxy_accept.cpp, tcpip_proxy_intake.cpp) ------------------ */

/* A connection whose PROXY header has been read: the socket and the client's address. */
struct ProxyReady {
    int fd = -1;
    sockaddr_in6 peer{};
};

/* The connections of one listener whose header is complete, in arrival order, and an eventfd
 * that is readable while any wait: the listener polls it with its socket. Shared by the
 * listener and the intake thread; every member is guarded by its own mutex. */
class ReadyQueue {
  public:
    ReadyQueue();
    ~ReadyQueue(); // closes the sockets still queued and the eventfd
    ReadyQueue(const ReadyQueue &) = delete;
    ReadyQueue &operator=(const ReadyQueue &) = delete;

    [[nodiscard]] bool ok() const { return wake_fd_ >= 0; }
    [[nodiscard]] int wake_fd() const { return wake_fd_; }
    /* Queues a ready connection and wakes the listener; false (the caller closes the socket)
     * once the listener has stopped. */
    [[nodiscard]] bool push(const ProxyReady &ready);
    /* Takes the oldest ready connection; false when none waits. Clears the wake-up when the
     * queue becomes empty. */
    [[nodiscard]] bool pop(ProxyReady &out);
    [[nodiscard]] bool empty() const;
    /* The listener stops: queued sockets are closed, later pushes refused. */
    void close_all();

  private:
    mutable std::mutex mutex_;
    std::vector<ProxyReady> items_;
    size_t head_ = 0;
    bool closed_ = false;
    int wake_fd_ = -1;
};

/* The most connections from trusted balancers whose header is still being read; past it a
 * new one is refused at once. */
inline constexpr size_t kMaxPendingHeaders = 256;

/* What accept does with a just-accepted socket. */
enum class ProxyVerdict {
    Serve,    // no PROXY header involved: the connection is the caller's now
    Refuse,   // noted as TCP_NOTE_PROXY_REFUSED: close the socket
    Deferred, // from a trusted balancer: the intake thread owns the socket and reads its
              // header; it reaches `ready` when complete (or is refused and closed there)
};

/* Decides a just-accepted socket: from a trusted balancer it hands the socket to the intake
 * thread, which reads the PROXY header within the PROXY time-out and queues the connection,
 * with the client's address, on `ready`; from anyone else it refuses a header that has
 * arrived. Never blocks. */
[[nodiscard]] ProxyVerdict proxy_admit(int fd, const sockaddr_in6 &peer, const std::shared_ptr<ReadyQueue> &ready);

/* The intake thread: takes over `fd` (a trusted balancer's connection) and reads its header
 * by `timeout_seconds`. False when kMaxPendingHeaders are being read already, or the thread
 * cannot start: the caller refuses the connection. */
[[nodiscard]] bool proxy_intake(int fd, const sockaddr_in6 &peer, int timeout_seconds,
                                const std::shared_ptr<ReadyQueue> &ready);

/* Notes a refused PROXY connection (TCP_NOTE_PROXY_REFUSED) from `peer`. */
void note_proxy_refused(const sockaddr_in6 &peer, const std::string &reason);

/* The first bytes read on a connection that did not come through a trusted balancer:
 * false (noted as TCP_NOTE_PROXY_REFUSED) when they open a PROXY header, for a header that
 * had not yet arrived when the connection was accepted. */
[[nodiscard]] bool proxy_first_input_ok(const TcpConn &conn, const char *data, size_t length);

/* Lists a connection that was just accepted on the calling thread. */
void registry_add(TcpConn &conn);
/* Takes it off the list before its socket is closed. */
void registry_remove(TcpConn &conn);

} // namespace tcpip
