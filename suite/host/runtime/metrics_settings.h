/* The metrics endpoint's settings: the [Metrics] section of CORVANE.INI.
 *
 *   [Metrics]
 *   Port        : 9110          0 or missing: no endpoint
 *   Interface   : 127.0.0.1     the address to listen on (loopback by default)
 *   Certificate : /path/c.pem   certificate and key (PEM): the endpoint speaks HTTPS
 *   Allow       : 192.0.2.10, 10.1.0.0/16, 2001:db8::/32
 *                               the only clients answered besides loopback ones
 *
 * An address other than loopback needs a Certificate or an Allow list (or both), so that the
 * figures are never open to the whole network by a single setting.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console_settings.h"

struct sockaddr;

namespace host {

// One entry of an allow list: an IPv4 or IPv6 network (a single address is /32 or /128).
struct AllowedNetwork {
    int family = 0;               // AF_INET or AF_INET6
    unsigned char address[16]{};  // network bytes (4 used for IPv4)
    int bits = 0;
};

struct MetricsSettings : HttpListenerSettings {
    std::vector<AllowedNetwork> allow;
};

// The [Metrics] section of `ini_path`. False with `error` for a value that cannot be used: a
// port outside 0-65535, an interface that is not a numeric address, an address other than
// loopback with neither Certificate nor Allow, a certificate that cannot be read or holds no
// PEM certificate and key, an Allow entry that is not an address or address/bits.
[[nodiscard]] bool metrics_settings(const std::string &ini_path, MetricsSettings &out, std::string &error);

// Parses "192.0.2.1, 10.0.0.0/8 ::1" (commas or blanks). False with `error` naming the entry.
[[nodiscard]] bool parse_allowed_networks(const std::string &text, std::vector<AllowedNetwork> &out,
                                          std::string &error);

// True when `peer` is loopback or inside one of `allow` (an IPv4-mapped IPv6 peer is
// compared as IPv4); with an empty list, every peer is allowed.
[[nodiscard]] bool peer_allowed(const sockaddr *peer, const std::vector<AllowedNetwork> &allow);

} // namespace host
