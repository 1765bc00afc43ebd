// Client keys: an IPv4 client by its address, an IPv6 client by its /64.
#include "admission/client_key.h"

#include <cstring>

namespace cp {

bool client_key(const char *peer, TcpAddress &out) {
    if (tcp_string_to_address(peer, &out) != 1)
        return false;
    if (out.family == 6)
        std::memset(out.bytes + CLIENT_IPV6_PREFIX / 8, 0, 16 - CLIENT_IPV6_PREFIX / 8);
    return true;
}

std::string client_key_text(const char *peer) {
    TcpAddress key;
    if (!client_key(peer, key))
        return peer ? peer : "";
    if (key.family == 4)
        return peer;
    char text[TCP_PEER_TEXT_SIZE];
    if (tcp_address_to_string(&key, text, sizeof text) != 1)
        return peer;
    return std::string(text) + "/" + std::to_string(CLIENT_IPV6_PREFIX);
}

} // namespace cp
