/* Fuzz target: the trusted-balancer list of [Host] Proxy_Trusted (parse_networks and
 * in_networks of the TCP library's PROXY support).
 *
 * Input: the setting's value (any bytes). A list is accepted exactly when each of its
 * entries is accepted on its own; each network has a prefix mask and no host bits, contains
 * its first and last address, and the list written back as "a.b.c.d/bits" reads back as the
 * same networks. A refused list leaves no networks and names an entry of the text.
 * Security: the value is the administrator's, but it decides whose PROXY header is believed.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "suite/tcpip/proxy/tcpip_proxy_header.h"

namespace {

constexpr const char *kTarget = "fuzz_proxy_networks";
using cp::fuzz::check;
using namespace tcpip::proxy;

bool separator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// The entries of the list, split as the documented form says.
std::vector<std::string_view> entries(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separator(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !separator(text[i]))
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

int prefix_bits(uint32_t mask) {
    int bits = 0;
    while (bits < 32 && (mask & (uint32_t{1} << (31 - bits))))
        ++bits;
    return bits;
}

bool same(const std::vector<Network> &a, const std::vector<Network> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].address != b[i].address || a[i].mask != b[i].mask || a[i].ipv6 != b[i].ipv6 ||
            a[i].bits6 != b[i].bits6 || std::memcmp(a[i].address6, b[i].address6, 16) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096)
        return 0;
    const std::string text(cp::fuzz::as_text(data, size));
    std::vector<Network> networks{Network{1, 1}};
    std::string error;
    const bool ok = parse_networks(text, networks, error);

    bool each_ok = true;
    size_t accepted = 0;
    for (std::string_view entry : entries(text)) {
        std::vector<Network> one;
        std::string ignored;
        if (!parse_networks(std::string(entry), one, ignored)) {
            each_ok = false;
            break;
        }
        check(one.size() == 1, kTarget, "one entry, not one network");
        accepted++;
    }
    check(ok == each_ok, kTarget, "the list's verdict is not that of its entries");
    if (!ok) {
        check(networks.empty(), kTarget, "a refused list left networks");
        check(!error.empty() && error.size() <= text.size() + 64, kTarget, "a refusal without its entry");
        return 0;
    }
    check(networks.size() == accepted, kTarget, "not one network per entry");

    std::string written;
    for (const Network &n : networks) {
        if (n.ipv6) {
            check(n.bits6 >= 0 && n.bits6 <= 128, kTarget, "an IPv6 prefix length out of range");
            unsigned char last[16];
            std::memcpy(last, n.address6, 16);
            for (int k = n.bits6; k < 128; ++k) {
                check((n.address6[k / 8] & (0x80 >> (k % 8))) == 0, kTarget, "host bits left in an IPv6 network");
                last[k / 8] |= static_cast<unsigned char>(0x80 >> (k % 8));
            }
            // IPv4-mapped addresses are looked up among the IPv4 networks.
            auto mapped = [](const unsigned char *a) { return std::memcmp(a, "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12) == 0; };
            check((mapped(n.address6) || in_networks6(networks, n.address6)) &&
                      (mapped(last) || in_networks6(networks, last)),
                  kTarget, "an IPv6 network does not contain its own addresses");
            char text[INET6_ADDRSTRLEN] = "";
            inet_ntop(AF_INET6, n.address6, text, sizeof text);
            written += std::string(text) + "/" + std::to_string(n.bits6) + ", ";
            continue;
        }
        const int bits = prefix_bits(n.mask);
        check(bits == 32 || (n.mask & (~uint32_t{0} >> bits)) == 0, kTarget, "a mask that is not a prefix");
        check((n.address & ~n.mask) == 0, kTarget, "host bits left in a network");
        check(in_networks(networks, htonl(n.address)) && in_networks(networks, htonl(n.address | ~n.mask)), kTarget,
              "a network does not contain its own addresses");
        char entry[32];
        std::snprintf(entry, sizeof entry, "%u.%u.%u.%u/%d, ", n.address >> 24, (n.address >> 16) & 0xFF,
                      (n.address >> 8) & 0xFF, n.address & 0xFF, bits);
        written += entry;
    }
    std::vector<Network> again;
    check(parse_networks(written, again, error) && same(networks, again), kTarget, "written back, another list");
    return 0;
}
