/* PROXY protocol at accept: a connection from a trusted balancer must open with a PROXY
 * header, whose client address then becomes the connection's peer address (so the caller's
 * access list, blacklist, logs and events all see the client); from any other peer a header
 * is refused. The accepting thread never waits for a header: a trusted balancer's connection
 * goes to the intake thread (tcpip_proxy_intake.cpp), which reads it within the configured
 * time-out and hands the connection back to the listener, before it is listed or secured, so
 * a direct-TLS port takes the header before the handshake.
 */
#include "suite/tcpip/tcpip_internal.h"
#include "suite/tcpip/proxy/tcpip_proxy_header.h"

#include <arpa/inet.h>
#include <sys/socket.h>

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

} // namespace

void note_proxy_refused(const sockaddr_in6 &peer, const std::string &reason) {
    char text[TCP_PEER_TEXT_SIZE];
    peer_text(peer, text);
    note(TcpNote{TCP_NOTE_PROXY_REFUSED, ntohs(peer.sin6_port), 0, 0, text, "", reason.c_str()});
}

ProxyVerdict proxy_admit(int fd, const sockaddr_in6 &peer, const std::shared_ptr<ReadyQueue> &ready) {
    bool from_balancer = false;
    int timeout = 3;
    {
        Trusted &t = trusted();
        std::lock_guard lock(t.mutex);
        from_balancer = proxy::in_networks6(t.networks, peer.sin6_addr.s6_addr);
        timeout = t.timeout_seconds;
    }
    if (!from_balancer) {
        // A client speaks after our greeting; bytes already here that open a PROXY header
        // come from someone posing as a balancer.
        unsigned char first[12];
        ssize_t n = recv(fd, first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 && proxy::looks_like_header(first, static_cast<size_t>(n))) {
            note_proxy_refused(peer, "PROXY header from an address that is not a trusted balancer");
            return ProxyVerdict::Refuse;
        }
        return ProxyVerdict::Serve;
    }
    if (!ready || !proxy_intake(fd, peer, timeout, ready)) {
        note_proxy_refused(peer, "too many connections from balancers are still sending their PROXY header");
        return ProxyVerdict::Refuse;
    }
    return ProxyVerdict::Deferred;
}

bool proxy_first_input_ok(const TcpConn &conn, const char *data, size_t length) {
    if (conn.proxied || !proxy::looks_like_header(reinterpret_cast<const unsigned char *>(data), length))
        return true;
    note_proxy_refused(conn.peer, "PROXY header from an address that is not a trusted balancer");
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
