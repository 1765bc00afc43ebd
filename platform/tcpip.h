/* The suite's TCP library (libtcpip.so): listening, accepting, buffered line input and
 * output, TLS, per-connection session logs.
 *
 * Handles are opaque pointers, NULL for none. Results: 1 or more is success unless stated.
 * A connection belongs to one thread at a time. Reads and writes block at most the
 * configured time-out (TIMEOUT seconds) and then fail.
 * Security: received lines are bounded by the caller's size; the session log masks the
 * argument of PASS and the digest of APOP. TLS is 1.2 or later.
 */
#ifndef CORVANE_PLATFORM_TCPIP_H
#define CORVANE_PLATFORM_TCPIP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TcpInstance TcpInstance;
typedef struct TcpListener TcpListener;
typedef struct TcpConn TcpConn;

/* tcp_set_global selectors */
#define TCP_GLOBAL_TIMEOUT 0  /* value: seconds */
#define TCP_GLOBAL_CERTFILE 9 /* value: const char* PEM file (chain and key), copied */
#define TCP_GLOBAL_LOG_DAYS 10 /* value: days a session log is kept (older ones are pruned); 0 keeps all */

/* tcp_starttls modes */
#define TCP_TLS_STLS 0x800    /* after a STLS command */
#define TCP_TLS_DIRECT 0xC00  /* direct-TLS port */

#define TCP_EWOULDBLOCK 10035
#define TCP_EINPROGRESS 10036

/* Starts the library; NULL on failure. `timeout` seconds for every read and write. */
TcpInstance *tcp_startup_ex(int flags, int timeout, const char *name);
void tcp_shutdown(TcpInstance *instance);

/* Non-zero while the library can be used. */
int tcp_is_available(void);
/* Registers the calling thread; non-zero ok. */
int tcp_before(void);
/* The calling thread is done (0), or the library should release what it holds (1). */
void tcp_after(int final);

int tcp_set_global(TcpInstance *instance, int selector, intptr_t value);
/* Session logs: directory (NULL keeps it), file-name prefix, mode (-1 keeps it; 0 off). */
int tcp_set_global_logging(TcpInstance *instance, const char *directory, const char *prefix, int mode);
/* Copies the session-log directory into buffer (size bytes, "" when none); returns the mode. */
int tcp_get_global_logging(TcpInstance *instance, char *buffer, int size);
/* Starts the session log of an accepted connection: a new file while logging is on. Nothing
 * of a connection is logged before this call, so a client refused at admission leaves no
 * file. Prunes logs older than TCP_GLOBAL_LOG_DAYS at most once an hour (on the calling
 * thread). 1 when the connection now has a log, 0 when it has none (logging off, no usable
 * directory). */
int tcp_open_session_log(TcpConn *conn);

/* Listens on port. iface NULL or "" (or "::") listens on every local address of both
 * families with one socket, IPv4 clients arriving as IPv4-mapped addresses (only IPv4 where
 * the system has no IPv6); a dotted IPv4 address or an IPv6 address (brackets allowed:
 * "[::1]") listens on that address only. 1 ok, *out set. */
int tcp_listen(int port, int flags, const char *iface, TcpListener **out);
/* Waits at most `ms` for a client: >0 one waits, 0 none, <0 error (see tcp_get_last_error). */
int tcp_check_for_connection(TcpListener *listener, int ms);
/* Waits at most `ms` for a client on any of `count` listeners (NULL entries are skipped), all
 * at once: the index of the first listener in order that has a client waiting, -1 when none
 * came, -2 on an error (see tcp_get_last_error). */
int tcp_wait_for_connections(TcpListener *const *listeners, int count, int ms);
/* The calling thread's last socket error, in the suite's numbering. */
int tcp_get_last_error(int reserved);
void tcp_stop_listening(TcpListener *listener);
/* The port a listener is bound to (useful with port 0). */
int tcp_listener_port(TcpListener *listener);

/* A connection object; NULL on failure. */
TcpConn *tcp_new(TcpInstance *instance, int kind, int r1, int r2);
/* 1 or more: accepted into `conn`. Never waits for a client's bytes: a connection from a
 * trusted balancer (tcp_set_proxy_trusted) is first taken aside until its PROXY header is
 * read (0, last error TCP_EWOULDBLOCK, `conn` unused) and comes back through the poll. */
int tcp_accept_connection(TcpListener *listener, TcpConn *conn);
/* Frees a connection object that was never connected. */
void tcp_dispose(TcpConn *conn);
/* The longest peer text with its NUL: an IPv6 address in RFC 5952 form (at most 45
 * characters). An IPv4 client's dotted text takes at most 16 bytes. */
#define TCP_PEER_TEXT_SIZE 46

/* Exactly 1 when buffer (size bytes) holds the peer's address text: dotted IPv4 for an IPv4
 * client (one that reached an IPv6 socket as an IPv4-mapped address included, so IPv4
 * clients read as they always did), RFC 5952 text for an IPv6 client (lower-case, the
 * longest run of zero fields shortened to "::", no zone). Anything else when it does not
 * fit: TCP_PEER_TEXT_SIZE bytes always do. */
int tcp_getpeername(TcpConn *conn, char *buffer, int size, int flags);
/* Dotted text to an IPv4 address in network byte order; 1 ok, 0 not an address. */
int tcp_string_to_ipv4(const char *text, uint32_t *out);

/* A client address of either family: `family` 4 with the address in bytes[0..3], or 6 with
 * bytes[0..15], network byte order; unused bytes are 0. */
typedef struct TcpAddress {
    int family;
    uint8_t bytes[16];
} TcpAddress;
/* Peer text (as tcp_getpeername gives it) to an address: 1 ok, 0 not an address (*out is
 * zeroed). IPv6 text of an IPv4-mapped address (::ffff:a.b.c.d) gives the IPv4 address. */
int tcp_string_to_address(const char *text, TcpAddress *out);
/* The address as peer text into buffer (size bytes); 1 when it fits. */
int tcp_address_to_string(const TcpAddress *address, char *buffer, int size);

/* Reads one line, terminator included, into buffer: at most `max` characters and a NUL (the
 * buffer holds max+1 bytes). A longer line is returned in pieces of `max` characters. Returns
 * the number of characters stored (1 or more); 0 or less when the peer closed, the time-out
 * ran out or the connection failed (a last line without its end is discarded). NUL bytes
 * received are stored as they come. */
int tcp_gets(TcpConn *conn, char *buffer, int max);

/* Writes: flag 0 sends now (the text is on the wire when the call returns); flag 1 appends
 * to the output buffer, which is sent when it fills, on a flag-0 write, on tcp_flush or on
 * close. All writes reach the peer in call order. 1 or more ok. */
int tcp_puts(TcpConn *conn, const char *text);
int tcp_printf(TcpConn *conn, const char *format, ...) __attribute__((format(printf, 2, 3)));
int tcp_bputs(int flag, TcpConn *conn, const char *text);
int tcp_bprintf(int flag, TcpConn *conn, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* Writes `length` bytes as tcp_bputs does. */
int tcp_bwrite(int flag, TcpConn *conn, const char *data, int length);
/* Writes `length` bytes as tcp_bwrite does; they are also the bytes of the regular file `fd`
 * (open for reading, owned by the caller) from `offset` on, and the library may send them
 * from the file instead, after what is buffered, without copying them (a plain connection
 * does, for a block of at least 64 KiB). When the file holds fewer bytes there than `length`
 * the connection fails. 1 or more ok. */
int tcp_bwrite_file(int flag, TcpConn *conn, const char *data, int length, int fd, int64_t offset);
int tcp_flush(TcpConn *conn);
/* Discards every byte received and not yet read (before a TLS handshake). */
int tcp_flush_input(TcpConn *conn);
/* Waits at most `ms` milliseconds for the connection to be shut down in both directions (the
 * host ends its sessions, or the peer reset it); neither input from the peer nor the peer's
 * closing of its own side ends the wait. 1 when it is shut down (or not connected), 0 after the
 * time. Blocks the calling thread only. */
int tcp_wait_hangup(TcpConn *conn, int ms);

/* TLS handshake as the server, with certfile (PEM: chain and private key). Exactly 1 when
 * secured; anything else is a failed handshake and the connection can only be closed. */
int tcp_starttls(TcpConn *conn, const char *certfile, int r1, int mode);
int tcp_is_secure(TcpConn *conn);

/* Why the connection stopped carrying data, for the record of its session's end. */
#define TCP_END_NONE 0      /* it still does (or the owner stopped using it) */
#define TCP_END_DROPPED 1   /* the peer closed or reset it, or a transfer failed */
#define TCP_END_TIMED_OUT 2 /* a read waited longer than the time-out */
#define TCP_END_ABORTED 3   /* tcp_abort_connection(s) shut it down (a kick, the shut-down) */
int tcp_end_cause(TcpConn *conn);

/* One line into the connection's session log (when session logging is on). */
int tcp_debug_fprintf(TcpConn *conn, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Flushes, closes and frees the connection. */
void tcp_close_connection(TcpConn *conn);

#ifdef __cplusplus
}
#endif

#endif
