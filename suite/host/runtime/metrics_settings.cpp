// Reading and checking the [Metrics] section, and the allow list of scraping clients.
#include "metrics_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "console_settings.h"
#include "host_ini.h"
#include "host_setting_table.h"

namespace host {
namespace {

// Accepts the text only when strtol stops at its very end, so "16" passes and "16x" does not. A
// number too large for long comes back as the nearest limit, which the range check in
// parse_network then refuses.
bool to_int(const std::string &text, long &out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

bool parse_network(const std::string &entry, AllowedNetwork &out) {
    out = AllowedNetwork{};
    const size_t slash = entry.find('/');
    const std::string address = entry.substr(0, slash);
    int max_bits = 0;
    if (inet_pton(AF_INET, address.c_str(), out.address) == 1) {
        out.family = AF_INET;
        max_bits = 32;
    } else if (inet_pton(AF_INET6, address.c_str(), out.address) == 1) {
        out.family = AF_INET6;
        max_bits = 128;
    } else {
        return false;
    }
    out.bits = max_bits;
    if (slash != std::string::npos) {
        long bits = 0;
        if (!to_int(entry.substr(slash + 1), bits) || bits < 0 || bits > max_bits)
            return false;
        out.bits = static_cast<int>(bits);
    }
    return true;
}

// Compares the whole bytes first, then the remaining high bits of the next one. For 20 bits that
// is two bytes and a mask of 0xF0 on the third. Zero bits match every address.
bool prefix_matches(const unsigned char *a, const unsigned char *b, int bits) {
    const int whole = bits / 8, rest = bits % 8;
    if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0)
        return false;
    // Must come before the masked comparison: with 128 bits, a[whole] would lie one past the 16
    // bytes.
    if (rest == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

} // namespace

// Runs of commas, blanks and tabs count as one separator, so empty entries are skipped. A text
// without entries gives an empty list, which peer_allowed takes as "everyone". On failure, `out`
// holds the entries before the bad one.
bool parse_allowed_networks(const std::string &text, std::vector<AllowedNetwork> &out, std::string &error) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = text.find_first_not_of(", \t", i);
        if (start == std::string::npos)
            break;
        const size_t end = text.find_first_of(", \t", start);
        const std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        AllowedNetwork network;
        if (!parse_network(entry, network)) {
            error = "not an address or address/bits: '" + entry + "'";
            return false;
        }
        out.push_back(network);
        i = end == std::string::npos ? text.size() : end;
    }
    return true;
}

bool peer_allowed(const sockaddr *peer, const std::vector<AllowedNetwork> &allow) {
    if (!peer)
        return false;
    unsigned char bytes[16]{};
    int family = peer->sa_family;
    if (family == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in *>(peer)->sin_addr, 4);
    } else if (family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            family = AF_INET;
            std::memcpy(bytes, a.s6_addr + 12, 4);
        } else {
            std::memcpy(bytes, a.s6_addr, 16);
        }
    } else {
        return false;
    }
    // Comes after the family check, so a peer that is neither IPv4 nor IPv6 is refused even with
    // an empty list.
    if (allow.empty())
        return true;
    if (family == AF_INET ? bytes[0] == 127 : IN6_IS_ADDR_LOOPBACK(reinterpret_cast<const in6_addr *>(bytes)))
        return true;
    for (const AllowedNetwork &n : allow)
        if (n.family == family && prefix_matches(bytes, n.address, n.bits))
            return true;
    return false;
}

bool metrics_settings(const std::string &ini_path, MetricsSettings &out, std::string &error) {
    out = MetricsSettings{};
    const HttpListenerKeys keys{host_key("Metrics", "Port"), host_key("Metrics", "Interface"),
                                host_key("Metrics", "Certificate"), "[Metrics]"};
    for (const auto &[key, value] : ini_section_values(ini_path, "Metrics")) {
        int taken = read_listener_key(keys, key, value, out, error);
        if (taken < 0)
            return false;
        // Reached only when read_listener_key did not take the key. A key that is not Allow either
        // is passed over without an error.
        if (taken == 0 && host_key_is(key, host_key("Metrics", "Allow"))) {
            std::string why;
            if (!parse_allowed_networks(value, out.allow, why)) {
                error = "[Metrics] Allow: " + why;
                return false;
            }
        }
    }
    if (!check_listener(keys, out, error))
        return false;
    // Checked after the whole section is read, so the order of the keys does not matter. Port 0
    // passes, since no endpoint is opened then.
    if (out.port != 0 && !is_loopback_address(out.interface) && out.certificate.empty() && out.allow.empty()) {
        error = "[Metrics] refusing to serve the metrics on " + out.interface +
                " to everyone: set Allow (the addresses of the scrapers), Certificate, or leave Interface at "
                "127.0.0.1";
        return false;
    }
    return true;
}

} // namespace host
