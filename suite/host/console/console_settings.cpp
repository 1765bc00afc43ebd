// Reading and checking the [Console] section.
#include "console_settings.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host_ini.h"
#include "host_setting_table.h"

namespace host {
namespace {

// Fills a listener's settings from an INI section and refuses values that cannot work together.
// console_settings resets the output, offers each key to read_listener_key and handles the
// remaining console keys itself. Checks that combine several keys wait until the loop is done,
// because the keys may come in any order: check_listener runs first, then the loopback and
// wildcard rules, which rely on the address having parsed. On failure the output may be partly
// filled.
bool to_int(const std::string &text, long &out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    // A number too large for long comes back as LONG_MAX or LONG_MIN, which the callers' range
    // checks refuse.
    out = std::strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

} // namespace

bool is_loopback_address(const std::string &address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool is_wildcard_address(const std::string &address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return v4.s_addr == htonl(INADDR_ANY);
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

bool read_pem_certificate(const std::string &path, std::string &pem) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    pem = text.str();
    // A file that did not open leaves `in` failed, though pem has been overwritten by then. The
    // key marker is matched by its tail, so both "BEGIN PRIVATE KEY" and "BEGIN RSA PRIVATE KEY"
    // count. Only the markers are looked for; the contents are not parsed here.
    return in && pem.find("-----BEGIN CERTIFICATE-----") != std::string::npos &&
           pem.find("PRIVATE KEY-----") != std::string::npos;
}

int read_listener_key(const HttpListenerKeys &keys, const std::string &key, const std::string &value,
                      HttpListenerSettings &out, std::string &error) {
    if (host_key_is(key, keys.port)) {
        long n = 0;
        if (!to_int(value, n) || n < 0 || n > 65535) {
            error = std::string(keys.section) + " Port must be 0 to 65535, not '" + value + "'";
            return -1;
        }
        out.port = static_cast<int>(n);
    } else if (host_key_is(key, keys.interface)) {
        // An empty value keeps the address already set, as an empty one would fail check_listener.
        if (!value.empty())
            out.interface = value;
    } else if (host_key_is(key, keys.certificate)) {
        out.certificate = value;
    } else {
        return 0;
    }
    return 1;
}

bool check_listener(const HttpListenerKeys &keys, HttpListenerSettings &out, std::string &error) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, out.interface.c_str(), &v4) != 1 && inet_pton(AF_INET6, out.interface.c_str(), &v6) != 1) {
        error = std::string(keys.section) + " Interface must be a numeric address, not '" + out.interface + "'";
        return false;
    }
    // With port 0 the listener is off, so its certificate file is not opened. Otherwise this call
    // also loads certificate_pem.
    if (out.port != 0 && !out.certificate.empty() && !read_pem_certificate(out.certificate, out.certificate_pem)) {
        error = std::string(keys.section) + " Certificate " + out.certificate +
                " cannot be read or holds no PEM certificate and key";
        return false;
    }
    return true;
}

bool console_settings(const std::string &ini_path, ConsoleSettings &out, std::string &error) {
    out = ConsoleSettings{};
    const HttpListenerKeys keys{host_key("Console", "Port"), host_key("Console", "Interface"),
                                host_key("Console", "Certificate"), "[Console]"};
    for (const auto &[key, value] : ini_section_values(ini_path, "Console")) {
        int taken = read_listener_key(keys, key, value, out, error);
        if (taken < 0)
            return false;
        // 0 is left for the console's own keys below; a key that matches none of those is passed
        // over without an error.
        if (taken > 0)
            continue;
        long n = 0;
        if (host_key_is(key, host_key("Console", "Host_Names"))) {
            // Host names are compared in lower case.
            out.host_names = ini_names(value);
            // Only ASCII A to Z change, so the result does not depend on the locale.
            for (std::string &name : out.host_names)
                for (char &c : name)
                    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (host_key_is(key, host_key("Console", "Timeout"))) {
            if (!to_int(value, n) || n < 1 || n > 86400) {
                error = "[Console] Timeout must be 1 to 86400 seconds, not '" + value + "'";
                return false;
            }
            out.timeout_seconds = static_cast<int>(n);
        }
    }
    if (!check_listener(keys, out, error))
        return false;
    // An empty certificate is acceptable only on loopback or with the listener off; a named one
    // was already read by check_listener.
    if (out.port != 0 && !is_loopback_address(out.interface) && out.certificate.empty()) {
        error = "[Console] refusing to serve the console on " + out.interface +
                " without a certificate: set Certificate, or leave Interface at 127.0.0.1";
        return false;
    }
    if (out.port != 0 && is_wildcard_address(out.interface) && out.host_names.empty()) {
        error = "[Console] Interface " + out.interface +
                " is every address of the machine: name the host names browsers use for the console in "
                "Host_Names (its links name the first), or set one address";
        return false;
    }
    return true;
}

} // namespace host
