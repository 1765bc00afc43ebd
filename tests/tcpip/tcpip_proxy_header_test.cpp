// The PROXY header parser as the accept path drives it: whole buffers and the same bytes fed
// as the reader feeds them (exactly the bytes asked for, never one past the header), for
// version 1 and 2 headers as HAProxy writes them and broken ones; and the trusted list.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "suite/tcpip/proxy/tcpip_proxy_header.h"

namespace {

using namespace tcpip::proxy;
using namespace std::string_literals;

// The s suffix keeps all 12 bytes: a NUL sits at index 4, and a string built from a plain char
// pointer would stop after the first four.
const std::string kSig = "\r\n\r\n\0\r\nQUIT\n"s;

// High byte first, as the version 2 header carries its numbers: 1025 gives 04 01. The braces make
// a two-character string, so a zero byte, as in 110 (00 6E), is kept.
std::string be16(unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// A version 2 header: version/command byte, family byte, then the body.
std::string v2(unsigned char ver_cmd, unsigned char family, const std::string &body) {
    // The length field is taken from the body itself, so a header built here is consistent and 16
    // bytes longer than its body. Cases about a false or cut length join the pieces by hand or
    // trim the result.
    return kSig + static_cast<char>(ver_cmd) + static_cast<char>(family) + be16(static_cast<unsigned>(body.size())) +
           body;
}
// The body is 4 + 4 address bytes and 2 + 2 port bytes, 12 in all, so the header is 28 bytes long
// without TLVs. inet_pton already stores network byte order, so the addresses are copied as they
// lie in memory. TLVs follow the ports and are counted in the length.
std::string v2_tcp4(const char *src, unsigned sport, const std::string &tlvs = "") {
    in_addr s{}, d{};
    inet_pton(AF_INET, src, &s);
    inet_pton(AF_INET, "10.0.0.1", &d);
    return v2(0x21, 0x11, std::string(reinterpret_cast<char *>(&s), 4) + std::string(reinterpret_cast<char *>(&d), 4) +
                              be16(sport) + be16(110) + tlvs);
}
// As for IPv4, but with two 16-byte addresses: a body of 36 bytes and a header of 52.
std::string v2_tcp6(const char *src, unsigned sport) {
    in6_addr s{}, d{};
    inet_pton(AF_INET6, src, &s);
    inet_pton(AF_INET6, "2001:db8::1", &d);
    return v2(0x21, 0x21, std::string(reinterpret_cast<char *>(&s), 16) +
                              std::string(reinterpret_cast<char *>(&d), 16) + be16(sport) + be16(110));
}

// The fields after want have defaults, so a broken header needs only three values. A Done case
// that leaves source at None is a header accepted without a client address, such as UNKNOWN or
// LOCAL.
struct Case {
    const char *name;
    std::string bytes; // the header, possibly followed by the client's first bytes
    Status want;
    Source source = Source::None;
    // An IPv6 source puts its text here too, spelled as inet_ntop writes it. Left empty for IPv6,
    // it skips the comparison of address and port.
    const char *address = ""; // dotted, for an IPv4 source
    unsigned port = 0;
    // Needed when client bytes follow the header: in v1_tcp4_then_client_bytes the line with its
    // CR LF takes 37 bytes and CAPA must not be counted.
    size_t length = 0; // Done: header bytes (0: all of `bytes`)
};

const std::vector<Case> kCases = {
    // version 1
    {"v1_tcp4", "PROXY TCP4 192.0.2.7 10.0.0.1 40000 110\r\n", Status::Done, Source::Ipv4, "192.0.2.7", 40000},
    {"v1_tcp4_then_client_bytes", "PROXY TCP4 192.0.2.7 10.0.0.1 1 995\r\nCAPA\r\n", Status::Done, Source::Ipv4,
     "192.0.2.7", 1, 37},
    {"v1_tcp4_port_0_and_65535", "PROXY TCP4 1.2.3.4 5.6.7.8 0 65535\r\n", Status::Done, Source::Ipv4, "1.2.3.4", 0},
    {"v1_unknown", "PROXY UNKNOWN\r\n", Status::Done},
    {"v1_unknown_with_addresses", "PROXY UNKNOWN ffff:: ffff:: 1 2\r\n", Status::Done},
    {"v1_tcp6_mapped_is_ipv4", "PROXY TCP6 ::ffff:198.51.100.9 ::1 5000 110\r\n", Status::Done, Source::Ipv4,
     "198.51.100.9", 5000},
    {"v1_tcp6", "PROXY TCP6 2001:db8::5 2001:db8::1 5000 110\r\n", Status::Done, Source::Ipv6, "2001:db8::5", 5000},
    {"v1_longest", "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
                   "65535 65535\r\n",
     Status::Done, Source::Ipv6},
    {"v1_prefix_only", "PROXY TCP4 1.2.3.4", Status::NeedMore},
    {"v1_lf_without_cr", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", Status::Invalid},
    {"v1_lowercase", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", Status::Invalid},
    {"v1_other_protocol", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", Status::Invalid},
    {"v1_tcp4_with_ipv6", "PROXY TCP4 ::1 ::1 1 2\r\n", Status::Invalid},
    {"v1_bad_octet", "PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n", Status::Invalid},
    {"v1_short_address", "PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n", Status::Invalid},
    {"v1_port_too_big", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", Status::Invalid},
    {"v1_port_leading_zero", "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n", Status::Invalid},
    {"v1_port_sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n", Status::Invalid},
    {"v1_missing_port", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", Status::Invalid},
    {"v1_extra_field", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", Status::Invalid},
    {"v1_double_blank", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", Status::Invalid},
    {"v1_trailing_blank", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n", Status::Invalid},
    {"v1_nul_inside", "PROXY TCP4 1.2.3.4\0 5.6.7.8 1 2\r\n"s, Status::Invalid},
    {"v1_no_end_within_107", "PROXY UNKNOWN " + std::string(100, 'x'), Status::Invalid},
    {"v1_end_just_past_107", "PROXY UNKNOWN " + std::string(92, 'x') + "\r\n", Status::Invalid},
    {"v1_end_at_107", "PROXY UNKNOWN " + std::string(91, 'x') + "\r\n", Status::Done},
    {"pop3_command", "USER alice\r\n", Status::Invalid},
    {"tls_client_hello", "\x16\x03\x01\x00\x05hello", Status::Invalid},
    {"empty", "", Status::NeedMore},
    // version 2
    {"v2_tcp4", v2_tcp4("203.0.113.5", 51000), Status::Done, Source::Ipv4, "203.0.113.5", 51000},
    {"v2_tcp4_with_tlvs", v2_tcp4("203.0.113.5", 2, "\x04\x00\x02"s + "ab"), Status::Done, Source::Ipv4, "203.0.113.5",
     2},
    {"v2_tcp4_then_client_bytes", v2_tcp4("203.0.113.5", 3) + "\x16\x03\x01", Status::Done, Source::Ipv4,
     "203.0.113.5", 3, 28},
    {"v2_tcp6", v2_tcp6("2001:db8::77", 4), Status::Done, Source::Ipv6, "2001:db8::77", 4},
    {"v2_tcp6_mapped", v2_tcp6("::ffff:192.0.2.200", 4), Status::Done, Source::Ipv4, "192.0.2.200", 4},
    {"v2_local_health_check", v2(0x20, 0x00, ""), Status::Done},
    {"v2_local_ignores_addresses", v2(0x20, 0x11, std::string(12, '\x01')), Status::Done},
    {"v2_proxy_unspec", v2(0x21, 0x00, ""), Status::Done},
    {"v2_unix", v2(0x21, 0x31, std::string(216, 'u')), Status::Done},
    {"v2_unix_short", v2(0x21, 0x31, std::string(100, 'u')), Status::Invalid},
    {"v2_tcp4_short_body", v2(0x21, 0x11, std::string(11, '\x01')), Status::Invalid},
    {"v2_tcp6_short_body", v2(0x21, 0x21, std::string(35, '\x01')), Status::Invalid},
    {"v2_udp4", v2(0x21, 0x12, std::string(12, '\x01')), Status::Invalid},
    {"v2_unknown_family", v2(0x21, 0x41, std::string(12, '\x01')), Status::Invalid},
    {"v2_inet_unspec_transport", v2(0x21, 0x10, std::string(12, '\x01')), Status::Invalid},
    {"v2_version_1_nibble", v2(0x11, 0x11, std::string(12, '\x01')), Status::Invalid},
    {"v2_command_2", v2(0x22, 0x11, std::string(12, '\x01')), Status::Invalid},
    {"v2_body_too_long", kSig + "\x21\x11"s + be16(1025), Status::Invalid},
    {"v2_body_longest", v2(0x21, 0x11, std::string(1024, '\x01')), Status::Done, Source::Ipv4, "1.1.1.1", 257},
    {"v2_bad_signature", "\r\n\r\n\0\r\nQUIX\n\x21\x11\x00\x00"s, Status::Invalid},
    {"v2_truncated_fixed_part", kSig + "\x21", Status::NeedMore},
    {"v2_truncated_body", v2_tcp4("203.0.113.5", 1).substr(0, 20), Status::NeedMore},
};

// Takes the address in network byte order, as Result holds it, so no swap is done before
// inet_ntop.
std::string dotted(uint32_t a) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Shared by both ways of feeding the parser; how names the one that failed in the message.
void expect_result(const Case &c, const Result &r, const char *how) {
    EXPECT_EQ(r.status, c.want) << c.name << " (" << how << "): " << r.reason;
    // Length, source and address are compared only for a finished header. A wrong status has been
    // reported just above, and comparing further would only add noise.
    if (c.want != Status::Done || r.status != Status::Done)
        return;
    EXPECT_EQ(r.length, c.length ? c.length : c.bytes.size()) << c.name << " (" << how << ")";
    EXPECT_EQ(r.source, c.source) << c.name << " (" << how << ")";
    // IPv4 and IPv6 sources are reported in separate fields, address and address6. A mapped IPv6
    // client is expected as IPv4, so it is checked here.
    if (c.source == Source::Ipv4) {
        EXPECT_EQ(dotted(r.address), c.address) << c.name << " (" << how << ")";
        EXPECT_EQ(r.port, c.port) << c.name << " (" << how << ")";
    }
    if (c.source == Source::Ipv6 && c.address[0]) {
        // Starts empty so that a failed conversion shows as a mismatch instead of reading unset
        // bytes.
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(AF_INET6, r.address6, text, sizeof text);
        EXPECT_STREQ(text, c.address) << c.name << " (" << how << ")";
        EXPECT_EQ(r.port, c.port) << c.name << " (" << how << ")";
    }
}

// The parser sees the client's bytes here as well and must still stop at the header's end: 37 of
// 43 bytes for the case followed by CAPA.
TEST(ProxyHeader, WholeBuffers) {
    for (const Case &c : kCases)
        expect_result(c, parse(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()), "whole");
}

// As the accept path reads: exactly `need` bytes in all each time, never past the header, so
// the client's own first bytes stay unread.
TEST(ProxyHeader, FedAsTheReaderAsks) {
    for (const Case &c : kCases) {
        const auto *data = reinterpret_cast<const unsigned char *>(c.bytes.data());
        size_t have = 0;
        // The reader starts with nothing, so the parser has to name its first request from zero
        // bytes.
        Result r = parse(data, 0);
        // The step limit is a second guard against an endless loop; each round must also raise
        // need.
        for (int steps = 0; r.status == Status::NeedMore && steps < 2000; ++steps) {
            // need is a total counted from the start of the header, not an increment. If it did
            // not grow, the reader would ask for the same bytes for ever.
            ASSERT_GT(r.need, have) << c.name;
            ASSERT_LE(r.need, kMaxHeader) << c.name;
            // r keeps NeedMore here, so a case that wanted Done or Invalid fails below.
            if (r.need > c.bytes.size())
                break; // the bytes ran out: a truncated header
            have = r.need;
            r = parse(data, have);
        }
        // A truncated header has no length or source to compare. In v2_truncated_body 20 of 28
        // bytes exist, so the status has to stay NeedMore.
        if (c.want == Status::NeedMore) {
            EXPECT_EQ(r.status, Status::NeedMore) << c.name;
            continue;
        }
        expect_result(c, r, "as asked");
        if (r.status == Status::Done) {
            // Equality shows that no client byte was consumed: with v2_tcp4_then_client_bytes 28
            // bytes are taken and the last 3 of 31 stay.
            EXPECT_EQ(have, r.length) << c.name << ": read past the header";
        }
    }
}

// Version 1 needs all six bytes of "PROXY " with its blank, version 2 all twelve of kSig; eleven
// are not enough. PASS shares the first letter and must not match.
TEST(ProxyHeader, SpotsAHeaderOnlyByItsWholeSignature) {
    struct Spot {
        std::string bytes;
        bool want;
    } cases[] = {
        {"PROXY TCP4 1", true}, {"PROXY ", true}, {"PROXY", false}, {"P", false}, {"PASS x\r\n", false},
        {kSig, true},           {kSig.substr(0, 11), false},       {"\r\n", false}, {"", false},
    };
    for (const Spot &s : cases)
        EXPECT_EQ(looks_like_header(reinterpret_cast<const unsigned char *>(s.bytes.data()), s.bytes.size()), s.want)
            << "'" << s.bytes << "'";
}

TEST(ProxyTrusted, ListsAndMembership) {
    // Entries are separated by commas, blanks or both. For the /61 pair the prefix ends five bits
    // into the eighth byte: B0 and B7 both begin 10110, so they match, while B8 begins 10111 and
    // does not.
    struct Member {
        const char *list;
        const char *address;
        bool want;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1, 10.0.0.0/8", "10.200.3.4", true},
        {"127.0.0.1,10.0.0.0/8", "11.0.0.1", false},
        {"192.168.7.0/24  10.1.2.3", "192.168.7.255", true},
        {"192.168.7.9/24", "192.168.7.1", true}, // host bits are masked off
        {"0.0.0.0/0", "203.0.113.1", true},
        {"10.0.0.0/32", "10.0.0.1", false},
        {"", "127.0.0.1", false},
        {" , ", "127.0.0.1", false},
        {"::1", "::1", true},
        {"::1", "::2", false},
        {"::1", "127.0.0.1", false},         // no IPv6 entry covers an IPv4 client
        {"127.0.0.1", "::1", false},         // nor an IPv4 entry an IPv6 one
        {"127.0.0.1", "::ffff:127.0.0.1", true}, // a mapped client is looked up as IPv4
        {"2001:db8::/32, 10.0.0.0/8", "2001:db8:ffff::9", true},
        {"2001:db8::/32", "2001:db9::", false},
        {"2001:db8:a:b0::/61", "2001:db8:a:b7:1::", true}, // a prefix that ends inside a byte
        {"2001:db8:a:b0::/61", "2001:db8:a:b8::", false},
        {"2001:db8::ff/120", "2001:db8::1", true}, // host bits are masked off
        {"::/0", "2001:db8::1", true},
        {"::/0", "10.0.0.1", false},
    };
    for (const Member &m : cases) {
        std::vector<Network> networks;
        std::string error;
        // An empty list and one of separators alone must parse without error; they then match
        // nobody.
        ASSERT_TRUE(parse_networks(m.list, networks, error)) << m.list << ": " << error;
        in_addr a{};
        unsigned char a6[16]{};
        // The text decides the family. An IPv4 client is looked up twice, by its IPv4 address and
        // in mapped form, and both answers must agree with want.
        if (inet_pton(AF_INET, m.address, &a) == 1) {
            EXPECT_EQ(in_networks(networks, a.s_addr), m.want) << m.list << " / " << m.address;
            a6[10] = a6[11] = 0xFF; // the same client as an IPv6 socket reports it
            std::memcpy(a6 + 12, &a, 4);
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, m.address, a6), 1) << m.address;
        }
        EXPECT_EQ(in_networks6(networks, a6), m.want) << m.list << " / " << m.address << " (IPv6 form)";
    }
    // Host names, prefixes that are missing, negative, too large or followed by other text, and
    // incomplete addresses each make the whole list fail.
    for (const char *bad : {"localhost", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "::1/129", "2001:db8::/", ":::1",
                            "1.2.3.4/8x", "1.2.3.4/-1", "1.2.3.4/99999999999", "2001:db8::/1000"}) {
        // The list starts with one entry, so finding it empty afterwards proves that a failed
        // parse clears what was there before.
        std::vector<Network> networks{Network{}};
        std::string error;
        EXPECT_FALSE(parse_networks(bad, networks, error)) << bad;
        EXPECT_TRUE(networks.empty()) << bad;
        // The message has to quote the offending entry, so that it can be found in a longer list.
        EXPECT_NE(error.find(bad), std::string::npos) << bad << ": " << error;
    }
}

} // namespace
