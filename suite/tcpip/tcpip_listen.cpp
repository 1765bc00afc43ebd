/* Listening sockets: IPv4 listeners on a port and interface address, the poll for a waiting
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

extern "C" int tcp_listen(int port, int flags, const char *iface, TcpListener **out) {
    if (out == nullptr)
        return 0;
    *out = nullptr;
    if (port < 0 || port > 65535) {
        tcpip::set_last_error_from_errno(EINVAL);
        tcpip::note_listen_failed(port, iface, EINVAL, "not a port number");
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (iface != nullptr && iface[0] != '\0' && inet_pton(AF_INET, iface, &address.sin_addr) != 1) {
        tcpip::set_last_error_from_errno(EADDRNOTAVAIL);
        tcpip::note_listen_failed(port, iface, EADDRNOTAVAIL, "not a dotted IPv4 address");
        return 0;
    }

    // Non-blocking, so that a client that gave up between the poll and the accept never
    // blocks the listener thread.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        tcpip::set_last_error_from_errno(err);
        tcpip::note_listen_failed(port, iface, err, std::strerror(err));
        return 0;
    }
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        close(fd);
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
    sockaddr_in address{};
    socklen_t len = sizeof address;
    if (getsockname(listener->fd, reinterpret_cast<sockaddr *>(&address), &len) != 0)
        return 0;
    return ntohs(address.sin_port);
}
