/* The host's view of the TCP library while a server runs (libtcpip.so): what each listener
 * and certificate did, loading a certificate ahead of the first handshake, and ending live
 * connections. The module never calls these; the host uses them to report start-up, to
 * answer `ctl state`, `ctl kick` and to end sessions at shut-down.
 */
#ifndef CORVANE_PLATFORM_TCPIP_SERVICE_H
#define CORVANE_PLATFORM_TCPIP_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a note reports. */
#define TCP_NOTE_LISTENING 1     /* a listener opened: port, bound_port, address */
#define TCP_NOTE_LISTEN_FAILED 2 /* a listener could not open: port, address, error, reason */
#define TCP_NOTE_LISTEN_CLOSED 3 /* a listener closed: bound_port */
#define TCP_NOTE_LISTEN_ROUND 4  /* the listeners asked for since the last round are all
                                    attempted (the caller polls now, or gave up) */
#define TCP_NOTE_CERT_FAILED 5   /* a certificate file cannot be used: path, reason */
#define TCP_NOTE_CERT_LOADED 6   /* a certificate file was (re)loaded: path */
#define TCP_NOTE_PROXY_REFUSED 7 /* an accepted connection was closed because of its PROXY
                                    header (or its lack): address and port of the peer that
                                    connected, reason */

/* One note. Texts are NUL-terminated and valid during the call only. */
typedef struct TcpNote {
    int kind;
    int port;            /* the port asked for */
    int bound_port;      /* the port bound (differs from `port` only when 0 was asked) */
    int error;           /* errno of a failed listener, else 0 */
    const char *address; /* the interface address asked for, "" for all addresses */
    const char *path;    /* certificate notes */
    const char *reason;  /* the system's or OpenSSL's reason of a failure, else "" */
} TcpNote;

/* Called on the thread that caused the note (the listener thread, a session thread, the
 * thread that reads PROXY headers); it
 * must not block and must not call back into the library. NULL removes the handler. */
typedef void (*TcpNoteHandler)(const TcpNote *note);
void tcp_set_note_handler(TcpNoteHandler handler);

/* Loads the certificate file (PEM: chain and key) into the library's context cache now, so
 * that later handshakes use it even when the file can no longer be read (after the process
 * gave up its privileges). 1 when usable; 0 with the reason in `reason` (size bytes). Also
 * notes TCP_NOTE_CERT_LOADED or TCP_NOTE_CERT_FAILED. Blocks for the file reads only. */
int tcp_load_certificate(const char *path, char *reason, int size);

/* The library's TLS policy for its listeners (TLS 1.2 or later, forward-secret suites only) as
 * a GnuTLS priority string, for a TLS server of the host's own that does not use OpenSSL (the
 * web console). A static string. */
const char *tcp_tls_priorities(void);

/* Kernel TLS: the server contexts ask OpenSSL to hand record encryption to the kernel
 * where the kernel offers its "tls" upper layer; a connection where it does not take keeps
 * user-space TLS, with the same bytes on the wire. CORVANE_KTLS=off in the environment at start-up keeps every connection in user space.
 * tcp_kernel_tls_available: 1 when the kernel offers it and it is not turned off, else 0.
 * tcp_kernel_tls_connections: TLS connections since start-up whose sending the kernel took,
 * by kind (TCP_TLS_STLS or TCP_TLS_DIRECT; any other value: both). */
int tcp_kernel_tls_available(void);
uint64_t tcp_kernel_tls_connections(int mode);

/* What tcp_check_certificate found. */
#define TCP_CERT_USABLE 1          /* chain and key load and belong together */
#define TCP_CERT_UNREADABLE 0      /* no name, or the file cannot be opened (the system's reason) */
#define TCP_CERT_NO_CERTIFICATE -1 /* no PEM certificate in the file */
#define TCP_CERT_NO_KEY -2         /* no (unencrypted) PEM private key in the file */
#define TCP_CERT_KEY_MISMATCH -3   /* the key is not the certificate's */
#define TCP_CERT_UNUSABLE -4       /* any other reason OpenSSL gives */

/* Checks the certificate file (the name as tcp_starttls takes it) exactly as a handshake
 * would load it, without loading it for handshakes: the cache of tcp_load_certificate and the
 * notes are left alone. A TCP_CERT_* verdict; `reason` (size bytes) gets the failure's text,
 * "" when usable; `not_after` (may be NULL) the end of the first certificate's validity in
 * seconds since 1970 (UTC), 0 when unknown. Blocks for the file reads only. */
int tcp_check_certificate(const char *path, int64_t *not_after, char *reason, int size);

/* Names the load balancers whose PROXY header (version 1 or 2) is believed: `list` is
 * "127.0.0.1, 10.0.0.0/8, ::1, 2001:db8:10::/64" (IPv4 or IPv6 addresses or address/bits,
 * separated by commas or blanks; a balancer reaching an IPv6 socket from an IPv4 address is
 * matched against the IPv4 entries);
 * empty or NULL trusts none (the default). A connection from a listed address must send its
 * header within `timeout_seconds` (at least 1), else it is refused. Headers are read on a
 * thread of the library, never on the accepting one, at most 256 at a time (past that a
 * balancer's new connection is refused at once); the address the header
 * carries (an IPv4 client of a TCP4 / AF_INET header, an IPv6 client of a TCP6 / AF_INET6
 * one) is the connection's peer address from then on (tcp_getpeername, tcp_last_accepted). A header from an unlisted address is refused. 1 when set; 0 with the
 * reason in `error` (size bytes), the previous list kept. */
int tcp_set_proxy_trusted(const char *list, int timeout_seconds, char *error, int size);

/* The id of the connection that the calling thread accepted last (0 for none) and its peer's
 * address text as tcp_getpeername gives it in `peer` (size bytes, cut to fit). Ids are never reused within the process. */
uint64_t tcp_last_accepted(char *peer, int size);
/* Shuts the live connection with that id down in both directions, so that its owner's next
 * read or write fails and the session ends through its own abort path. 1 when it was live. */
int tcp_abort_connection(uint64_t id);
/* Waits until the connection with that id is closed by its owner (a session closes its
 * connection only after it gave its maildrop back), at most `timeout_ms`. 1 when it is
 * closed (or was never live), 0 on time-out. Blocks. */
int tcp_wait_connection_closed(uint64_t id, int timeout_ms);
/* The same for every live connection; returns how many were shut down. */
int tcp_abort_connections(void);
/* The number of live (accepted, not yet closed) connections. */
int tcp_live_connections(void);

#ifdef __cplusplus
}
#endif

#endif
