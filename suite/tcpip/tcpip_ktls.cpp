/* Kernel TLS: whether the kernel offers its "tls" upper layer (so OpenSSL may hand it the
 * record encryption of a connection after the handshake), the switch that keeps TLS in user
 * space (CORVANE_KTLS=off, read once), and the count of connections the kernel sends for.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tcpip {
namespace {

// The upper-layer protocols the kernel has registered, separated by blanks.
bool kernel_offers_tls() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_available_ulp");
    std::string name;
    while (in >> name)
        if (name == "tls")
            return true;
    return false;
}

bool turned_off() {
    const char *value = std::getenv("CORVANE_KTLS");
    return value != nullptr && (std::strcmp(value, "off") == 0 || std::strcmp(value, "0") == 0);
}

std::atomic<uint64_t> stls_taken{0}, direct_taken{0};

} // namespace

bool kernel_tls_wanted() {
    static const bool wanted = !turned_off() && kernel_offers_tls();
    return wanted;
}

void note_kernel_tls(SSL *ssl, int mode) {
    BIO *out = SSL_get_wbio(ssl);
    if (out == nullptr || BIO_get_ktls_send(out) == 0)
        return;
    (mode == TCP_TLS_DIRECT ? direct_taken : stls_taken).fetch_add(1, std::memory_order_relaxed);
}

} // namespace tcpip

extern "C" int tcp_kernel_tls_available(void) { return tcpip::kernel_tls_wanted() ? 1 : 0; }

extern "C" uint64_t tcp_kernel_tls_connections(int mode) {
    const uint64_t stls = tcpip::stls_taken.load(std::memory_order_relaxed);
    const uint64_t direct = tcpip::direct_taken.load(std::memory_order_relaxed);
    return mode == TCP_TLS_STLS ? stls : mode == TCP_TLS_DIRECT ? direct : stls + direct;
}
