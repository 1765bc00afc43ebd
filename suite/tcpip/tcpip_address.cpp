/* Client addresses of both families: the form the library keeps a peer in (IPv6, an IPv4
 * client as its IPv4-mapped address), the peer text (dotted IPv4, RFC 5952 IPv6) and the
 * conversions the callers use to look addresses up.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace tcpip {
namespace {

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool copy_text(const char *text, char *buffer, int size) {
    const size_t n = std::strlen(text);
    // n + 1 counts the terminating zero: a text of 9 characters needs a size of 10. A text that
    // does not fit is refused whole, never cut, and the buffer stays untouched.
    if (buffer == nullptr || size <= 0 || n + 1 > static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, text, n + 1);
    return true;
}

} // namespace

bool is_mapped_ipv4(const unsigned char *a16) { return std::memcmp(a16, kMappedPrefix, sizeof kMappedPrefix) == 0; }

// Port and address are copied as they are, in network byte order. A family other than these two
// yields the address :: with port 0.
sockaddr_in6 peer_from(const sockaddr_storage &address) {
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        peer.sin6_port = v4.sin_port;
        std::memcpy(peer.sin6_addr.s6_addr, kMappedPrefix, sizeof kMappedPrefix);
        std::memcpy(peer.sin6_addr.s6_addr + 12, &v4.sin_addr, 4);
    } else if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        peer.sin6_port = v6.sin6_port;
        peer.sin6_addr = v6.sin6_addr;
    }
    return peer;
}

// Takes the address in network byte order but the port in host byte order, the way proxy::Result
// holds them.
sockaddr_in6 peer_from_ipv4(uint32_t address, uint16_t port) {
    sockaddr_storage storage{};
    auto &v4 = reinterpret_cast<sockaddr_in &>(storage);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = address;
    v4.sin_port = htons(port);
    return peer_from(storage);
}

sockaddr_in6 peer_from_ipv6(const unsigned char *a16, uint16_t port) {
    sockaddr_storage storage{};
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
    v6.sin6_family = AF_INET6;
    std::memcpy(v6.sin6_addr.s6_addr, a16, 16);
    v6.sin6_port = htons(port);
    return peer_from(storage);
}

// `out` must have room for TCP_PEER_TEXT_SIZE bytes. A failed conversion leaves an empty text,
// which tcp_getpeername reports as 0.
void peer_text(const sockaddr_in6 &peer, char *out) {
    const unsigned char *a = peer.sin6_addr.s6_addr;
    const char *done = is_mapped_ipv4(a) ? inet_ntop(AF_INET, a + 12, out, TCP_PEER_TEXT_SIZE)
                                         : inet_ntop(AF_INET6, a, out, TCP_PEER_TEXT_SIZE);
    if (done == nullptr)
        out[0] = '\0';
}

} // namespace tcpip

extern "C" int tcp_string_to_address(const char *text, TcpAddress *out) {
    if (out == nullptr)
        return 0;
    // Cleared before parsing, so a refused text leaves family 0 and an IPv4 result has zeros after
    // its four bytes.
    std::memset(out, 0, sizeof *out);
    if (text == nullptr)
        return 0;
    if (inet_pton(AF_INET, text, out->bytes) == 1) {
        out->family = 4;
        return 1;
    }
    unsigned char a[16];
    if (inet_pton(AF_INET6, text, a) != 1)
        return 0;
    if (tcpip::is_mapped_ipv4(a)) {
        out->family = 4;
        std::memcpy(out->bytes, a + 12, 4);
    } else {
        out->family = 6;
        std::memcpy(out->bytes, a, 16);
    }
    return 1;
}

extern "C" int tcp_address_to_string(const TcpAddress *address, char *buffer, int size) {
    if (address == nullptr || (address->family != 4 && address->family != 6))
        return 0;
    char text[TCP_PEER_TEXT_SIZE];
    // Converted into a local array first, so the caller's buffer is written only once the whole
    // text is known to fit.
    if (inet_ntop(address->family == 4 ? AF_INET : AF_INET6, address->bytes, text, sizeof text) == nullptr)
        return 0;
    return tcpip::copy_text(text, buffer, size) ? 1 : 0;
}

extern "C" int tcp_getpeername(TcpConn *conn, char *buffer, int size, int flags) {
    (void)flags;
    if (conn == nullptr || !conn->connected)
        return 0;
    char text[TCP_PEER_TEXT_SIZE];
    tcpip::peer_text(conn->peer, text);
    return text[0] != '\0' && tcpip::copy_text(text, buffer, size) ? 1 : 0;
}
