/* PROXY protocol header parser (versions 1 and 2) and the trusted-balancer list.
 * Security: reads only within `length`; asks for no byte past the header's end.
 */
#include "suite/tcpip/proxy/tcpip_proxy_header.h"

#include <arpa/inet.h>

#include <cstring>

namespace tcpip::proxy {
namespace {

// parse() tells the two versions apart by the first byte alone, which works because this one
// differs from the 'P' of version 1.
constexpr unsigned char kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr char kV1Prefix[] = "PROXY ";
// sizeof counts the terminating zero, so one is taken off, leaving 6.
constexpr size_t kV1PrefixLength = sizeof kV1Prefix - 1;

// The version is the one being parsed when the input was refused, or 0 when the first byte fitted
// neither.
Result invalid(int version, const char *reason) {
    Result r;
    r.status = Status::Invalid;
    r.version = version;
    r.reason = reason;
    return r;
}

// `total` counts from the header's first byte, not from what has arrived: with 10 bytes at hand
// and 16 needed, it is 16. The caller parses again from the start once it has that many.
Result need(int version, size_t total) {
    Result r;
    r.status = Status::NeedMore;
    r.version = version;
    r.need = total;
    return r;
}

// Compares only as many bytes as both sides have, so a short input that agrees so far counts as a
// match, and an empty one does too. Callers that need the full prefix check the length themselves.
bool prefix_matches(const unsigned char *data, size_t length, const unsigned char *want, size_t want_length) {
    size_t n = length < want_length ? length : want_length;
    return std::memcmp(data, want, n) == 0;
}

// An IPv6 source: IPv4-mapped ones (::ffff:a.b.c.d) are IPv4 clients.
void set_ipv6_source(Result &r, const unsigned char *a16) {
    // The twelve bytes before the IPv4 part of a mapped address. The four after them are copied as
    // they stand, so r.address is in network byte order.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a16, kMapped, sizeof kMapped) == 0) {
        r.source = Source::Ipv4;
        std::memcpy(&r.address, a16 + 12, 4);
    } else {
        r.source = Source::Ipv6;
        std::memcpy(r.address6, a16, 16);
    }
}

// A decimal port: 1 to 5 digits, no leading zero (except "0" itself), at most 65535.
bool parse_port(std::string_view text, uint16_t &out) {
    // The limit of five digits keeps the value at 99999 or less, so the sum below cannot overflow
    // before the check against 65535.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return false;
    out = static_cast<uint16_t>(value);
    return true;
}

// inet_pton on a piece of the line (it needs a terminated copy).
bool parse_address(int family, std::string_view text, unsigned char *out) {
    // Longer than any address inet_pton accepts, so refusing a text that does not fit turns no
    // valid address away.
    char copy[64];
    if (text.empty() || text.size() >= sizeof copy)
        return false;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return inet_pton(family, copy, out) == 1;
}

// The next field of a v1 line, up to one blank (or the end); `rest` moves past the blank.
std::string_view next_field(std::string_view &rest, bool last) {
    // An empty result marks a malformed line, and the address and port parsers refuse it. Two
    // blanks in a row give an empty field; so does a missing blank before the last field, or an
    // extra one in it.
    size_t blank = rest.find(' ');
    if (last) {
        std::string_view field = rest;
        rest = {};
        return blank == std::string_view::npos ? field : std::string_view{};
    }
    if (blank == std::string_view::npos) {
        rest = {};
        return {};
    }
    std::string_view field = rest.substr(0, blank);
    rest.remove_prefix(blank + 1);
    return field;
}

// Looks for the line end first and splits the line only once it is complete. Until then the answer
// is NeedMore or Invalid, and no field is examined.
Result parse_v1(const unsigned char *data, size_t length) {
    if (!prefix_matches(data, length, reinterpret_cast<const unsigned char *>(kV1Prefix), kV1PrefixLength))
        return invalid(1, "not a PROXY header");
    const void *lf = std::memchr(data, '\n', length);
    if (lf == nullptr) {
        if (length >= kV1MaxLength)
            return invalid(1, "version 1 header without its line end within 107 bytes");
        // The length of a version 1 header is not known in advance, and the very next byte may end
        // it. Asking for just one more keeps the caller from reading into the data that follows.
        return need(1, length + 1);
    }
    const size_t total = static_cast<size_t>(static_cast<const unsigned char *>(lf) - data) + 1;
    // The line end may be present but too far along when the caller passes more than the longest
    // header.
    if (total > kV1MaxLength)
        return invalid(1, "version 1 header without its line end within 107 bytes");
    // Eight bytes, the prefix and CR LF, is the least that leaves a line length of zero or more
    // for the view below.
    if (total < kV1PrefixLength + 2 || data[total - 2] != '\r')
        return invalid(1, "version 1 header not ended by CR LF");
    std::string_view line(reinterpret_cast<const char *>(data) + kV1PrefixLength, total - kV1PrefixLength - 2);
    // The CR LF is already cut off, so a CR elsewhere in the line is refused here.
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return invalid(1, "control or 8-bit character in a version 1 header");

    Result r;
    r.version = 1;
    r.length = total;
    r.status = Status::Done;
    std::string_view rest = line;
    std::string_view protocol = next_field(rest, false);
    // Without a blank after it, next_field returns an empty field for the bare word, so the whole
    // line is compared instead.
    if (protocol.empty() && line == "UNKNOWN")
        return r; // "PROXY UNKNOWN\r\n"
    if (protocol == "UNKNOWN")
        return r; // anything may follow UNKNOWN; the connection's own address stands
    int family;
    if (protocol == "TCP4")
        family = AF_INET;
    else if (protocol == "TCP6")
        family = AF_INET6;
    else
        return invalid(1, "version 1 protocol is not TCP4, TCP6 or UNKNOWN");
    // Each call moves `rest` on, so the fields must be taken in the order of the line: source,
    // destination, source port, destination port.
    std::string_view src = next_field(rest, false), dst = next_field(rest, false);
    std::string_view sport = next_field(rest, false), dport = next_field(rest, true);
    unsigned char a[16], b[16];
    uint16_t port = 0, dummy = 0;
    // The destination address and port are checked for form but not kept; the result carries the
    // source only.
    if (!parse_address(family, src, a) || !parse_address(family, dst, b))
        return invalid(1, "version 1 header with a bad address");
    if (!parse_port(sport, port) || !parse_port(dport, dummy))
        return invalid(1, "version 1 header with a bad port");
    if (family == AF_INET) {
        r.source = Source::Ipv4;
        std::memcpy(&r.address, a, 4);
    } else {
        set_ipv6_source(r, a);
    }
    r.port = port;
    return r;
}

// Each check comes before the bytes it covers are used: signature, fixed part, body length, then
// addresses. A header cut off at any point gives NeedMore as long as what has arrived fits.
Result parse_v2(const unsigned char *data, size_t length) {
    if (!prefix_matches(data, length, kV2Signature, sizeof kV2Signature))
        return invalid(2, "not a PROXY header");
    if (length < kV2FixedLength)
        return need(2, kV2FixedLength);
    // Byte 12 holds the version in its high four bits and the command in its low four: 0x21 is
    // version 2, command 1.
    if ((data[12] >> 4) != 2)
        return invalid(2, "version 2 signature with another version");
    const int command = data[12] & 0x0F;
    if (command > 1)
        return invalid(2, "version 2 command is neither LOCAL nor PROXY");
    // The body length is big-endian: bytes 0x00 0x0C mean 12.
    const size_t body = (static_cast<size_t>(data[14]) << 8) | data[15];
    // Refused before more is asked for, so the caller never has to hold more than the fixed part
    // and kV2MaxBody bytes, though the field could say 65535.
    if (body > kV2MaxBody)
        return invalid(2, "version 2 header longer than 1040 bytes");
    if (length < kV2FixedLength + body)
        return need(2, kV2FixedLength + body);

    Result r;
    r.version = 2;
    // Covers the whole body, so additional data after the addresses is skipped along with the
    // header.
    r.length = kV2FixedLength + body;
    r.status = Status::Done;
    // Byte 13 is split the same way: 0x11 is family 1 (IPv4) over transport 1 (a stream).
    const int family = data[13] >> 4, transport = data[13] & 0x0F;
    if (family > 3 || transport > 2)
        return invalid(2, "version 2 address family unknown");
    if (command == 0)
        return r; // LOCAL: the balancer's own connection (a health check)
    if (data[13] == 0x00)
        return r; // PROXY with AF_UNSPEC: the connection's own address stands
    if (transport != 1)
        return invalid(2, "version 2 header for a transport other than a stream");
    const unsigned char *addresses = data + kV2FixedLength;
    switch (family) {
    case 1: // AF_INET: source, destination, source port, destination port
        // Two addresses of 4 bytes and two ports of 2 make 12, which puts the source port at
        // offset 8. A longer body is accepted.
        if (body < 12)
            return invalid(2, "version 2 IPv4 addresses cut short");
        r.source = Source::Ipv4;
        std::memcpy(&r.address, addresses, 4);
        r.port = static_cast<uint16_t>((addresses[8] << 8) | addresses[9]);
        return r;
    case 2: // AF_INET6
        // Two addresses of 16 bytes and two ports of 2 make 36, with the source port at offset 32.
        if (body < 36)
            return invalid(2, "version 2 IPv6 addresses cut short");
        set_ipv6_source(r, addresses);
        r.port = static_cast<uint16_t>((addresses[32] << 8) | addresses[33]);
        return r;
    case 3: // AF_UNIX: no network address to take
        // Two socket paths of 108 bytes each.
        if (body < 216)
            return invalid(2, "version 2 UNIX addresses cut short");
        return r;
    // Reached with family 0 and a stream transport, byte 13 being 0x01; the all-zero byte has
    // returned above.
    default:
        return invalid(2, "version 2 PROXY header without an address family");
    }
}

} // namespace

// Keeps no state between calls: the caller passes everything received so far, from the first byte,
// each time. One byte is enough to choose the version.
Result parse(const unsigned char *data, size_t length) {
    if (length == 0)
        return need(0, 1);
    if (data[0] == kV2Signature[0])
        return parse_v2(data, length);
    if (data[0] == 'P')
        return parse_v1(data, length);
    return invalid(0, "not a PROXY header");
}

// True only once the complete signature or prefix is there, unlike the parsers, which go along
// with a partial one. The rest of the header is not checked.
bool looks_like_header(const unsigned char *data, size_t length) {
    return (length >= sizeof kV2Signature && prefix_matches(data, length, kV2Signature, sizeof kV2Signature)) ||
           (length >= kV1PrefixLength &&
            prefix_matches(data, length, reinterpret_cast<const unsigned char *>(kV1Prefix), kV1PrefixLength));
}

// Builds the list aside and hands it over at the end, so after a failure `out` is empty, not half
// filled.
bool parse_networks(std::string_view text, std::vector<Network> &out, std::string &error) {
    out.clear();
    std::vector<Network> networks;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t')
            ++i;
        // Only separators were left, as after a trailing comma.
        if (start == i)
            break;
        std::string_view entry = text.substr(start, i - start);
        std::string_view address_text = entry;
        const bool ipv6 = entry.find(':') != std::string_view::npos;
        const int most = ipv6 ? 128 : 32;
        int bits = most;
        size_t slash = entry.find('/');
        bool ok = true;
        if (slash != std::string_view::npos) {
            address_text = entry.substr(0, slash);
            std::string_view bits_text = entry.substr(slash + 1);
            ok = !bits_text.empty() && bits_text.size() <= 3; // so that the number cannot overflow
            bits = 0;
            for (size_t k = 0; ok && k < bits_text.size(); ++k) {
                const char c = bits_text[k];
                if (c < '0' || c > '9')
                    ok = false;
                else
                    bits = bits * 10 + (c - '0');
            }
            ok = ok && bits <= most;
        }
        unsigned char a[16];
        if (!ok || !parse_address(ipv6 ? AF_INET6 : AF_INET, address_text, a)) {
            error = "'" + std::string(entry) + "' is not an IPv4 or IPv6 address or address/bits";
            return false;
        }
        Network n;
        if (ipv6) {
            n.ipv6 = true;
            n.bits6 = bits;
            // Clears the bits outside the prefix, which in_networks6 relies on. With /44, byte 5
            // keeps 44 - 40 = 4 bits, a mask of 0xF0, and the bytes from 6 on become zero.
            for (int k = 0; k < 16; ++k) {
                const int keep = bits - 8 * k; // bits of this byte inside the prefix
                const unsigned mask = keep >= 8 ? 0xFFu : keep <= 0 ? 0u : (0xFFu << (8 - keep)) & 0xFFu;
                n.address6[k] = static_cast<unsigned char>(a[k] & mask);
            }
        } else {
            uint32_t value;
            std::memcpy(&value, a, 4);
            // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask separately; /24
            // gives 0xFFFFFF00.
            n.mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
            n.address = ntohl(value) & n.mask;
        }
        networks.push_back(n);
    }
    out = std::move(networks);
    return true;
}

// Takes the address in network byte order, as Result holds it. An empty list contains no address.
bool in_networks(const std::vector<Network> &networks, uint32_t address) {
    const uint32_t host_order = ntohl(address);
    for (const Network &n : networks)
        if (!n.ipv6 && (host_order & n.mask) == n.address)
            return true;
    return false;
}

bool in_networks6(const std::vector<Network> &networks, const unsigned char *a16) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // A mapped address is compared with the IPv4 entries only, matching how set_ipv6_source
    // reports such a client.
    if (std::memcmp(a16, kMapped, sizeof kMapped) == 0) {
        uint32_t address;
        std::memcpy(&address, a16 + 12, 4);
        return in_networks(networks, address);
    }
    for (const Network &n : networks) {
        if (!n.ipv6)
            continue;
        const int whole = n.bits6 / 8, rest = n.bits6 % 8;
        if (std::memcmp(a16, n.address6, static_cast<size_t>(whole)) != 0)
            continue;
        // Only the asked address is masked, as the entry was when it was parsed. For /128 `rest`
        // is 0, so byte 16 is never read.
        if (rest != 0 && (a16[whole] & (0xFF << (8 - rest)) & 0xFF) != n.address6[whole])
            continue;
        return true;
    }
    return false;
}

} // namespace tcpip::proxy
