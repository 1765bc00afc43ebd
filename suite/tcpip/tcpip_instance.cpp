/* Library start-up and shut-down, the instance's global settings (time-out, default
 * certificate, session-log directory, prefix and mode) and thread registration.
 * Settings may change on the host's thread while sessions run; connections read them anew.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <new>

namespace tcpip {
namespace {

std::atomic<int> live_instances{0};

// Longest accepted session-log prefix: "CP" plus the unique part stays a short name.
constexpr size_t kMaxPrefix = 8;

bool prefix_is_plain(const char *prefix) {
    size_t n = std::strlen(prefix);
    if (n > kMaxPrefix)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(prefix[i]);
        if (c == '/' || c == '\\' || c == '.' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

std::string InstanceState::certfile_copy() const {
    std::lock_guard lock(mutex);
    return certfile;
}

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Deadline Deadline::after_seconds(int seconds) {
    return Deadline{monotonic_ms() + static_cast<int64_t>(seconds) * 1000};
}

int Deadline::remaining_ms() const {
    int64_t left = at_ms - monotonic_ms();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int timeout_of(const InstanceState &state) {
    int seconds = state.timeout_seconds.load(std::memory_order_relaxed);
    return seconds < 1 ? 1 : seconds;
}

} // namespace tcpip

using tcpip::InstanceState;

extern "C" TcpInstance *tcp_startup_ex(int flags, int timeout, const char *name) {
    if (OPENSSL_init_ssl(0, nullptr) != 1)
        return nullptr;
    auto *instance = new (std::nothrow) TcpInstance;
    if (instance == nullptr)
        return nullptr;
    try {
        instance->state = std::make_shared<InstanceState>();
        if (timeout >= 1)
            instance->state->timeout_seconds = timeout;
        instance->state->name = name != nullptr ? name : "";
        instance->state->log_prefix = "TC";
    } catch (...) {
        delete instance;
        return nullptr;
    }
    tcpip::live_instances.fetch_add(1);
    return instance;
}

extern "C" void tcp_shutdown(TcpInstance *instance) {
    if (instance == nullptr)
        return;
    // Connections still open keep the settings alive through their own references.
    delete instance;
    if (tcpip::live_instances.fetch_sub(1) == 1)
        tcpip::tls_release_cache();
}

extern "C" int tcp_is_available(void) { return tcpip::live_instances.load() > 0 ? 1 : 0; }

extern "C" int tcp_before(void) {
    if (!tcp_is_available())
        return 0;
    tcpip::set_last_error(0);
    return 1;
}

extern "C" void tcp_after(int final) {
    tcpip::set_last_error(0);
    // OpenSSL frees its own per-thread state when a thread ends; nothing of it may be left
    // queued for the thread's next use of the library.
    ERR_clear_error();
    if (final != 0) {
        tcpip::note_round_done(); // a listener that opened nothing gives up here
        tcpip::tls_release_cache();
    }
}

extern "C" int tcp_set_global(TcpInstance *instance, int selector, intptr_t value) {
    if (instance == nullptr)
        return 0;
    InstanceState &state = *instance->state;
    switch (selector) {
    case TCP_GLOBAL_LOG_DAYS:
        state.log_keep_days = value < 0 ? 0 : (value > 36500 ? 36500 : static_cast<int>(value));
        state.next_prune = 0; // a changed retention applies at the next session
        return 1;
    case TCP_GLOBAL_TIMEOUT:
        // A time-out below one second would fail every wait at once; one second is the floor.
        state.timeout_seconds = value < 1 ? 1 : (value > INT_MAX / 1000 ? INT_MAX / 1000 : static_cast<int>(value));
        return 1;
    case TCP_GLOBAL_CERTFILE: {
        const char *text = reinterpret_cast<const char *>(value);
        try {
            std::lock_guard lock(state.mutex);
            state.certfile = text != nullptr ? text : "";
        } catch (...) {
            return 0;
        }
        return 1;
    }
    default:
        return 0;
    }
}

extern "C" int tcp_set_global_logging(TcpInstance *instance, const char *directory, const char *prefix, int mode) {
    if (instance == nullptr)
        return 0;
    if (prefix != nullptr && !tcpip::prefix_is_plain(prefix))
        return 0;
    InstanceState &state = *instance->state;
    try {
        std::lock_guard lock(state.mutex);
        if (directory != nullptr)
            state.log_dir = directory;
        if (prefix != nullptr)
            state.log_prefix = prefix;
    } catch (...) {
        return 0;
    }
    if (mode != -1)
        state.log_mode = mode;
    return 1;
}

extern "C" int tcp_get_global_logging(TcpInstance *instance, char *buffer, int size) {
    if (instance == nullptr)
        return 0;
    InstanceState &state = *instance->state;
    if (buffer != nullptr && size > 0) {
        std::lock_guard lock(state.mutex);
        size_t n = state.log_dir.size();
        if (n > static_cast<size_t>(size) - 1)
            n = static_cast<size_t>(size) - 1;
        std::memcpy(buffer, state.log_dir.data(), n);
        buffer[n] = '\0';
    }
    return state.log_mode.load();
}
