// Stand-ins for the TCP library's global settings, linked into the configuration tests only
// while the library itself is a placeholder: they keep what they are given.
#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "platform/tcpip.h"

namespace {
std::string g_log_directory;
int g_log_mode = 0;
} // namespace

extern "C" {
int tcp_string_to_ipv4(const char *text, uint32_t *out) {
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1)
        return 0;
    *out = a.s_addr;
    return 1;
}
int tcp_set_global(TcpInstance *, int, intptr_t) { return 1; }
int tcp_set_global_logging(TcpInstance *, const char *directory, const char *, int mode) {
    if (directory)
        g_log_directory = directory;
    if (mode != -1)
        g_log_mode = mode;
    return 1;
}
int tcp_get_global_logging(TcpInstance *, char *buffer, int size) {
    if (size > 0) {
        size_t n = std::min(g_log_directory.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, g_log_directory.data(), n);
        buffer[n] = '\0';
    }
    return g_log_mode;
}
}
