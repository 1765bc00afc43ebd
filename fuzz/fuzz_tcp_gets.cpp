/* Fuzz target: the TCP library's buffered line reading (tcp_gets) on a real loopback
 * connection: the client sends the input and closes its side; the server reads it back
 * line by line.
 *
 * Input: the size byte (max 1..256 characters a call), then the bytes sent. The pieces read
 * must be, in order, exactly the bytes sent up to the last line end (a last line without its
 * end is discarded); each piece ends in LF or holds exactly max characters, and is
 * terminated within the max+1 bytes of its buffer.
 * Security: every byte is the peer's.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "platform/tcpip.h"
#include "suite/tcpip/proxy/tcpip_proxy_header.h"

namespace {

constexpr const char *kTarget = "fuzz_tcp_gets";
using cp::fuzz::check;

TcpInstance *g_tcp = nullptr;
TcpListener *g_listener = nullptr;
int g_port = 0;

int connect_client() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, kTarget, "no client socket");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(g_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (rc != 0 && errno == EINTR) {
        // libFuzzer's alarm for -timeout interrupts system calls; an interrupted connect goes
        // on by itself: wait until the socket is writable and take its outcome.
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do
            ready = poll(&p, 1, 5000);
        while (ready < 0 && errno == EINTR);
        int error = ETIMEDOUT;
        socklen_t length = sizeof error;
        if (ready == 1)
            (void)getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        errno = error;
        rc = error == 0 ? 0 : -1;
    }
    if (rc != 0) {
        std::perror("fuzz_tcp_gets: connect");
        check(false, kTarget, "cannot connect to the listener");
    }
    return fd;
}

void send_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue; // the alarm, as for connect
        check(n > 0, kTarget, "cannot send the input");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_tcp = tcp_startup_ex(0, 5, "fuzz");
    check(g_tcp != nullptr && tcp_before() != 0, kTarget, "the TCP library does not start");
    check(tcp_listen(0, 0, "127.0.0.1", &g_listener) == 1, kTarget, "cannot listen on the loopback interface");
    g_port = tcp_listener_port(g_listener);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const int max = 1 + data[0];
    const uint8_t *bytes = data + 1;
    const size_t length = size - 1;

    // The input fits the loopback socket buffers, so it is all sent before the server reads.
    const int client = connect_client();
    send_all(client, bytes, length);
    shutdown(client, SHUT_WR);

    check(tcp_check_for_connection(g_listener, 5000) > 0, kTarget, "the connection does not arrive");
    TcpConn *conn = tcp_new(g_tcp, 3, 0, 0);
    check(conn != nullptr, kTarget, "no connection record");
    // Loopback is no trusted balancer here: input that opens with a PROXY signature is
    // refused at accept, before anything is read.
    if (tcpip::proxy::looks_like_header(bytes, length)) {
        check(tcp_accept_connection(g_listener, conn) < 1, kTarget, "a PROXY header from an untrusted peer was accepted");
        close(client);
        tcp_dispose(conn);
        return 0;
    }
    check(tcp_accept_connection(g_listener, conn) >= 1, kTarget, "cannot accept the connection");

    std::string got;
    std::vector<char> buffer(static_cast<size_t>(max) + 1); // max characters and the NUL
    for (size_t calls = 0;; ++calls) {
        check(calls <= length + 1, kTarget, "reading does not end");
        const int n = tcp_gets(conn, buffer.data(), max);
        if (n <= 0)
            break;
        check(n <= max, kTarget, "a piece longer than max");
        check(buffer[static_cast<size_t>(n)] == '\0', kTarget, "a piece is not terminated after its characters");
        check(buffer[static_cast<size_t>(n) - 1] == '\n' || n == max, kTarget,
              "a piece ends before its line end and before max characters");
        got.append(buffer.data(), static_cast<size_t>(n));
    }
    // The client resets the connection before the server closes it, so that neither side
    // keeps it in TIME_WAIT (a run makes hundreds of thousands of them).
    const linger reset{1, 0};
    (void)setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(client);
    tcp_close_connection(conn);

    const std::string_view sent(reinterpret_cast<const char *>(bytes), length);
    const size_t last = sent.rfind('\n');
    const std::string_view want = last == std::string_view::npos ? std::string_view() : sent.substr(0, last + 1);
    // A last line without its end is discarded: only its pieces of exactly max characters
    // may have come before the end of the input was seen.
    check(got.size() >= want.size() && got.compare(0, want.size(), want) == 0, kTarget,
          "the lines read are not the bytes sent");
    check(got.size() == want.size() || sent.compare(0, got.size(), got) == 0, kTarget,
          "bytes read that were never sent");
    return 0;
}
