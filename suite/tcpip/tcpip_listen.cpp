/* Listening sockets: listeners on a port and an IPv4 or IPv6 interface address (or on every
 * address of both families with one dual-stack socket), the poll for a waiting
 * client (on the socket, or a balancer's connection whose PROXY header has been read), and the
 * bound port. A listener belongs to the thread that polls it.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// Where a listener binds: the interface text as the settings give it. "" and "::" mean every
// address of both families; brackets around an IPv6 address are allowed ("[::1]").
struct BindAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool dual_stack = false; // IPv6 socket that also takes IPv4 clients (IPV6_V6ONLY off)
};

bool parse_bind_address(const char *iface, int port, BindAddress &out) {
    std::string text = iface != nullptr ? iface : "";
    const bool bracketed = text.size() >= 2 && text.front() == '[' && text.back() == ']';
    if (bracketed)
        text = text.substr(1, text.size() - 2);
    if (bracketed && text.find(':') == std::string::npos)
        return false; // brackets hold an IPv6 address only
    out = BindAddress{};
    auto &v4 = reinterpret_cast<sockaddr_in &>(out.address);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(out.address);
    if (text.empty() || text == "::") {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        v6.sin6_addr = in6addr_any;
        out.length = sizeof v6;
        out.dual_stack = true;
        return true;
    }
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        out.length = sizeof v4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        out.length = sizeof v6;
        return true;
    }
    return false;
}

// The listening socket for `where`; -1 with errno set. A system without IPv6 gets an IPv4
// socket for "every address".
int open_socket(BindAddress &where, int port) {
    int fd = socket(where.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && where.dual_stack && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        where = BindAddress{};
        auto &v4 = reinterpret_cast<sockaddr_in &>(where.address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        where.length = sizeof v4;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0)
        return -1;
    int one = 1, v6only = where.dual_stack ? 0 : 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        (where.address.ss_family == AF_INET6 &&
         setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) ||
        bind(fd, reinterpret_cast<sockaddr *>(&where.address), where.length) != 0 || listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

extern "C" int tcp_listen(int port, int flags, const char *iface, TcpListener **out) {
    if (out == nullptr)
        return 0;
    *out = nullptr;
    if (port < 0 || port > 65535) {
        tcpip::set_last_error_from_errno(EINVAL);
        tcpip::note_listen_failed(port, iface, EINVAL, "not a port number");
        return 0;
    }
    BindAddress where;
    if (!parse_bind_address(iface, port, where)) {
        tcpip::set_last_error_from_errno(EADDRNOTAVAIL);
        tcpip::note_listen_failed(port, iface, EADDRNOTAVAIL, "not an IPv4 or IPv6 address");
        return 0;
    }

    // Non-blocking, so that a client that gave up between the poll and the accept never
    // blocks the listener thread.
    int fd = open_socket(where, port);
    if (fd < 0) {
        int err = errno;
        tcpip::set_last_error_from_errno(err);
        tcpip::note_listen_failed(port, iface, err, std::strerror(err));
        return 0;
    }
    auto *listener = new (std::nothrow) TcpListener;
    if (listener != nullptr)
        listener->ready = std::shared_ptr<tcpip::ReadyQueue>(new (std::nothrow) tcpip::ReadyQueue);
    if (listener == nullptr || !listener->ready || !listener->ready->ok()) {
        int err = listener != nullptr && listener->ready ? errno : ENOMEM;
        delete listener;
        close(fd);
        tcpip::set_last_error_from_errno(err);
        tcpip::note_listen_failed(port, iface, err, std::strerror(err));
        return 0;
    }
    listener->fd = fd;
    *out = listener;
    tcpip::note_listening(port, tcp_listener_port(listener), iface);
    return 1;
}

// A listener has a client waiting when its socket can accept one or a connection whose PROXY
// header has been read waits on its ready queue; both are polled at once.
extern "C" int tcp_check_for_connection(TcpListener *listener, int ms) {
    tcpip::note_round_done(); // polling: every listener of this round has been tried
    if (listener == nullptr || listener->fd < 0) {
        tcpip::set_last_error_from_errno(EBADF);
        return -1;
    }
    TcpListener *one[1] = {listener};
    int ready = tcp_wait_for_connections(one, 1, ms);
    if (ready >= 0)
        return 1;
    return ready == -1 ? 0 : -1;
}

extern "C" int tcp_wait_for_connections(TcpListener *const *listeners, int count, int ms) {
    tcpip::note_round_done(); // polling: every listener of this round has been tried
    constexpr int MAX_LISTENERS = 8;
    pollfd polls[2 * MAX_LISTENERS];
    int index[MAX_LISTENERS];
    int n = 0;
    for (int i = 0; listeners && i < count && n < MAX_LISTENERS; ++i) {
        TcpListener *l = listeners[i];
        if (l == nullptr || l->fd < 0)
            continue;
        if (l->ready && !l->ready->empty())
            return i; // a balancer's client is ready already
        polls[2 * n] = pollfd{l->fd, POLLIN, 0};
        polls[2 * n + 1] = pollfd{l->ready ? l->ready->wake_fd() : -1, POLLIN, 0};
        index[n++] = i;
    }
    if (n == 0) {
        tcpip::set_last_error_from_errno(EBADF);
        return -2;
    }
    int ready = poll(polls, static_cast<nfds_t>(2 * n), ms < 0 ? 0 : ms);
    if (ready < 0) {
        if (errno == EINTR)
            return -1;
        tcpip::set_last_error_from_errno(errno);
        return -2;
    }
    for (int k = 0; ready > 0 && k < n; ++k) {
        const short listen_events = polls[2 * k].revents;
        if ((listen_events & (POLLERR | POLLNVAL)) != 0) {
            tcpip::set_last_error_from_errno((listen_events & POLLNVAL) != 0 ? EBADF : EIO);
            return -2;
        }
        if ((listen_events & POLLIN) != 0 || (polls[2 * k + 1].revents & POLLIN) != 0)
            return index[k];
    }
    return -1;
}

extern "C" void tcp_stop_listening(TcpListener *listener) {
    if (listener == nullptr)
        return;
    if (listener->fd >= 0) {
        tcpip::note(TcpNote{TCP_NOTE_LISTEN_CLOSED, 0, tcp_listener_port(listener), 0, "", "", ""});
        close(listener->fd);
    }
    if (listener->ready)
        listener->ready->close_all(); // headers still being read are closed when they complete
    delete listener;
}

extern "C" int tcp_listener_port(TcpListener *listener) {
    if (listener == nullptr || listener->fd < 0)
        return 0;
    sockaddr_storage address{};
    socklen_t len = sizeof address;
    if (getsockname(listener->fd, reinterpret_cast<sockaddr *>(&address), &len) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
}
