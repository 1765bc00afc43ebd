/* The address the abuse lists and limits count a client by: an IPv4 client by its own
 * address, an IPv6 client by its /64 (CLIENT_IPV6_PREFIX bits). One host on an IPv6 network
 * commonly holds a whole /64 and may pick a new interface identifier at will, so counting its
 * addresses one by one would let it escape the short-term blacklist, the failure count per
 * address and the session share per address.
 */
#pragma once

#include <string>

#include "platform/tcpip.h"

namespace cp {

constexpr int CLIENT_IPV6_PREFIX = 64;

// The key of the client whose peer text (tcp_getpeername) is `peer`: an IPv4 address as it
// stands, an IPv6 address with every bit past the prefix cleared. False (out zeroed) when the
// text is not an address.
bool client_key(const char *peer, TcpAddress &out);
// The key as text: the dotted IPv4 address, or "2001:db8:1:2::/64"; the peer text itself
// when it is not an address.
std::string client_key_text(const char *peer);

} // namespace cp
