/* PROXY protocol at accept: a connection from a trusted balancer must open with a PROXY
 * header, whose client address then becomes the connection's peer address (so the caller's
 * access list, blacklist, logs and events all see the client); from any other peer a header
 * is refused. Runs on the accepting thread before the connection is listed or secured, so a
 * direct-TLS port takes the header before the handshake.
 * Security: the header is read into the connection's own input buffer, exactly the bytes the
 * parser asks for, so not one byte of the client's own data is consumed; the whole header is
 * bounded by the configured time-out.
 */
#include "suite/tcpip/tcpip_internal.h"
#include "suite/tcpip/proxy/tcpip_proxy_header.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tcpip {
namespace {

struct Trusted {
    std::mutex mutex;
    std::vector<proxy::Network> networks; // empty: PROXY headers are never accepted
    int timeout_seconds = 3;
};

Trusted &trusted() {
    static Trusted t;
    return t;
}

void note_refused(const sockaddr_in &peer, const std::string &reason) {
    char text[INET_ADDRSTRLEN] = "";
    (void)inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    note(TcpNote{TCP_NOTE_PROXY_REFUSED, ntohs(peer.sin_port), 0, 0, text, "", reason.c_str()});
}

// Reads exactly `length` more bytes by the deadline. 1 done, 0 the peer closed, -1 time-out
// or failure.
int read_exactly(int fd, unsigned char *into, size_t length, Deadline deadline) {
    while (length > 0) {
        ssize_t n = recv(fd, into, length, 0);
        if (n > 0) {
            into += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!wait_socket(fd, POLLIN, deadline))
            return -1;
    }
    return 1;
}

} // namespace

bool proxy_admit(TcpConn &conn, int fd, sockaddr_in &peer, bool &proxied) {
    proxied = false;
    std::vector<proxy::Network> networks;
    int timeout = 3;
    {
        Trusted &t = trusted();
        std::lock_guard lock(t.mutex);
        networks = t.networks;
        timeout = t.timeout_seconds;
    }
    unsigned char *buffer = reinterpret_cast<unsigned char *>(conn.in.get());
    if (!proxy::in_networks(networks, peer.sin_addr.s_addr)) {
        // A client speaks after our greeting; bytes already here that open a PROXY header
        // come from someone posing as a balancer.
        ssize_t n = recv(fd, buffer, 12, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 && proxy::looks_like_header(buffer, static_cast<size_t>(n))) {
            note_refused(peer, "PROXY header from an address that is not a trusted balancer");
            return false;
        }
        return true;
    }

    static_assert(proxy::kMaxHeader <= kInputBufferSize);
    const Deadline deadline = Deadline::after_seconds(timeout);
    size_t have = 0;
    for (;;) {
        proxy::Result r = proxy::parse(buffer, have);
        if (r.status == proxy::Status::Invalid) {
            note_refused(peer, r.version == 0 ? "no PROXY header from a trusted balancer"
                                              : std::string("malformed PROXY header: ") + r.reason);
            return false;
        }
        if (r.status == proxy::Status::Done) {
            if (r.source == proxy::Source::Ipv6) {
                note_refused(peer, "PROXY header names an IPv6 client, which this server cannot serve");
                return false;
            }
            if (r.source == proxy::Source::Ipv4) {
                peer.sin_addr.s_addr = r.address;
                peer.sin_port = htons(r.port);
            }
            proxied = true;
            return true;
        }
        const int got = read_exactly(fd, buffer + have, r.need - have, deadline);
        if (got <= 0) {
            const bool timed_out = got < 0 && deadline.passed();
            std::string what = have == 0 ? "no PROXY header from a trusted balancer" : "truncated PROXY header";
            note_refused(peer, what + (timed_out   ? " within " + std::to_string(timeout) + " s"
                                       : got == 0 ? " (the connection was closed)"
                                                  : " (the connection failed)"));
            return false;
        }
        have = r.need;
    }
}

bool proxy_first_input_ok(const TcpConn &conn, const char *data, size_t length) {
    if (conn.proxied || !proxy::looks_like_header(reinterpret_cast<const unsigned char *>(data), length))
        return true;
    note_refused(conn.peer, "PROXY header from an address that is not a trusted balancer");
    return false;
}

} // namespace tcpip

extern "C" int tcp_set_proxy_trusted(const char *list, int timeout_seconds, char *error, int size) {
    std::vector<tcpip::proxy::Network> networks;
    std::string why;
    if (!tcpip::proxy::parse_networks(list != nullptr ? list : "", networks, why) || timeout_seconds < 1) {
        if (why.empty())
            why = "the PROXY header time-out must be at least 1 second";
        if (error != nullptr && size > 0) {
            size_t n = why.size() < static_cast<size_t>(size) ? why.size() : static_cast<size_t>(size) - 1;
            why.copy(error, n);
            error[n] = '\0';
        }
        return 0;
    }
    tcpip::Trusted &t = tcpip::trusted();
    std::lock_guard lock(t.mutex);
    t.networks = std::move(networks);
    t.timeout_seconds = timeout_seconds;
    return 1;
}
