/* `corvane check`: plaintext logins open to clients on other machines (host_check_plaintext.h).
 * Follows the module's rule: USER and AUTH PLAIN wait for STLS only when SSL_Mode has 0x1, a
 * certificate is set and Login_Disabled is on; an ACL entry with flag 2 lets its addresses
 * through anyway. The direct-TLS port never carries a password in the clear.
 */
#include "host_check_plaintext.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host_ini.h"

namespace host {
namespace {

constexpr unsigned kAllowPlaintext = 0x2, kRefuse = 0x1;

// An IPv6 address (in brackets or not, or a prefix of all 128 bits) that is the loopback
// address ::1 or an IPv4-mapped one of 127.0.0.0/8.
bool loopback_ipv6(std::string text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.size() > 4 && text.compare(text.size() - 4, 4, "/128") == 0)
        text.resize(text.size() - 4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

bool loopback_interface(const std::string &address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return loopback_ipv6(address) || strcasecmp(address.c_str(), "localhost") == 0;
}

// A "flags from [to]" line of CORVANEP.ACL as the module reads it, when it lets plaintext
// logins through for some address outside 127.0.0.0/8; `range` gets the line's addresses.
bool opens_plaintext(std::string line, std::string &range) {
    if (size_t semicolon = line.find(';'); semicolon != std::string::npos)
        line.resize(semicolon);
    std::istringstream words(line);
    std::string flags_text, from, to;
    if (!(words >> flags_text >> from))
        return false;
    words >> to;
    const unsigned flags = static_cast<unsigned>(std::atoi(flags_text.c_str()));
    if (!(flags & kAllowPlaintext) || (flags & kRefuse))
        return false;
    auto loopback = [](const std::string &text) {
        if (text.find(':') != std::string::npos) // an IPv6 entry
            return loopback_ipv6(text);
        return (ntohl(inet_addr(text.c_str())) >> 24) == 127;
    };
    range = to.empty() ? from : from + " to " + to;
    return !loopback(from) || (!to.empty() && !loopback(to));
}

} // namespace

std::vector<std::string> plaintext_login_warnings(const std::string &base) {
    std::string interface, port = "110", certfile;
    long ssl_mode = 0, login_disabled = 0;
    for (auto &[key, value] : ini_section_values(base + "/CORVANE.INI", "CorvaneP")) {
        const char *k = key.c_str();
        if (strcasecmp(k, "Interface") == 0)
            interface = value;
        else if (strcasecmp(k, "Server_Port") == 0)
            port = value;
        else if (strcasecmp(k, "SSL_Certfile") == 0)
            certfile = value;
        else if (strcasecmp(k, "SSL_Mode") == 0)
            ssl_mode = std::strtol(value.c_str(), nullptr, 10);
        else if (strcasecmp(k, "Login_Disabled") == 0)
            login_disabled = std::strtol(value.c_str(), nullptr, 10);
    }
    const bool held_back = (ssl_mode & 0x1) && !certfile.empty() && (login_disabled & 0xFF) != 0;
    std::vector<std::string> warnings;
    if (!held_back && !loopback_interface(interface)) {
        warnings.push_back("plaintext logins (USER/PASS, AUTH PLAIN) are open without TLS on port " + port + " of " +
                           (interface.empty() ? std::string("every address") : interface) +
                           ": passwords cross the network readable; set SSL_Mode : 1 (9 with direct TLS), "
                           "SSL_Certfile and Login_Disabled : 1 in [CorvaneP] (as `corvane init --secure` does), or Interface : "
                           "127.0.0.1");
    }
    if (held_back) {
        std::ifstream acl(base + "/CORVANEP.ACL");
        std::string line, range;
        for (int n = 0; n < 100000 && std::getline(acl, line); ++n) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (opens_plaintext(line, range))
                warnings.push_back("CORVANEP.ACL allows plaintext logins without TLS from " + range +
                                   " (flag 2): passwords from there cross the network readable");
        }
    }
    return warnings;
}

} // namespace host
