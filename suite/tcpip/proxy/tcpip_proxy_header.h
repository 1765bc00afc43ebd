/* The PROXY protocol header a TCP load balancer puts in front of a client's bytes (version 1
 * text, version 2 binary, as HAProxy sends them with `send-proxy` / `send-proxy-v2`), and the
 * list of balancer addresses whose header is believed. Pure functions: no sockets here; the
 * TCP library's accept (tcpip_proxy_accept.cpp) reads the bytes.
 * Security: every byte is the peer's. The parser never asks for a byte past the header's
 * end, so a reader that reads exactly what it asks for never eats the client's own bytes,
 * and it never looks past `length`.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tcpip::proxy {

inline constexpr size_t kV1MaxLength = 107;  // "PROXY TCP6 <39> <39> 65535 65535\r\n"
inline constexpr size_t kV2FixedLength = 16; // signature, version/command, family, length
inline constexpr size_t kV2MaxBody = 1024;   // addresses and TLVs we are willing to read
inline constexpr size_t kMaxHeader = kV2FixedLength + kV2MaxBody;

enum class Status {
    NeedMore, // a prefix of a header: read up to `need` bytes in all, then parse again
    Done,     // a whole header of `length` bytes
    Invalid,  // not a PROXY header, or a malformed one (`reason` says what)
};

// Whose address the header carries.
enum class Source {
    None,    // LOCAL (v2) or UNKNOWN (v1), or a family without a network source (AF_UNIX,
             // AF_UNSPEC): the connection's own address stands
    Ipv4,    // `address` / `port` (an IPv4-mapped IPv6 source included)
    Ipv6,    // `address6` / `port`: an IPv6 source that is not IPv4-mapped
};

struct Result {
    Status status = Status::NeedMore;
    size_t need = 1;     // NeedMore: total bytes wanted (more than given, at most kMaxHeader)
    size_t length = 0;   // Done: bytes of the header
    int version = 0;     // 1 or 2 once known
    Source source = Source::None;
    uint32_t address = 0; // IPv4 source, network byte order
    unsigned char address6[16] = {}; // IPv6 source
    uint16_t port = 0;    // source port, host byte order
    const char *reason = ""; // Invalid: a static text
};

// Parses the first `length` bytes received on a connection. Asks for bytes one at a time
// inside a version 1 line (its end is not known before the LF) and for whole blocks of a
// version 2 header.
[[nodiscard]] Result parse(const unsigned char *data, size_t length);

// True when `data` starts with a whole PROXY signature ("PROXY " or the 12 bytes of version
// 2), so that a client's own first bytes are never taken for one (used to spot a header from
// a peer that is not a trusted balancer).
[[nodiscard]] bool looks_like_header(const unsigned char *data, size_t length);

// One trusted network: an IPv4 one as address and mask in host byte order, an IPv6 one
// (`ipv6` set) as its first address and prefix length.
struct Network {
    uint32_t address = 0;
    uint32_t mask = 0;
    bool ipv6 = false;
    unsigned char address6[16] = {}; // host bits cleared
    int bits6 = 0;                    // 0..128
};

// Parses "127.0.0.1, 10.0.0.0/8 192.168.1.0/24 2001:db8::/32 ::1" (commas and/or blanks
// between entries; a bare address is a /32 or /128). False with `error` naming the first bad
// entry; `out` is left empty then. An empty text gives an empty list (no balancer trusted).
[[nodiscard]] bool parse_networks(std::string_view text, std::vector<Network> &out, std::string &error);

// True when `address` (IPv4, network byte order) is inside one of the IPv4 `networks`.
[[nodiscard]] bool in_networks(const std::vector<Network> &networks, uint32_t address);
// True when the IPv6 address (an IPv4-mapped one is looked up as its IPv4 address) is inside
// one of `networks`.
[[nodiscard]] bool in_networks6(const std::vector<Network> &networks, const unsigned char *a16);

} // namespace tcpip::proxy
