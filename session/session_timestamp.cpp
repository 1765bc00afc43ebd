// The APOP timestamp of a greeting, "<tick.random@host>" (RFC 1939): unique to the session
// and not foreseeable, so that a digest captured in one session is worth nothing in another.
// Security: the tick is made unique within the process (every call takes a value above the
// one before, even within one millisecond); the random part comes from the kernel's
// cryptographic generator, never from a generator seeded with the clock.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/baselib.h"
#include "session/apop.h"

namespace cp {
namespace {

constexpr uint32_t TICK_MASK = 0x7FFFFFFFu; // the tick is shown as a non-negative int
constexpr uint64_t NO_TICK = UINT64_MAX;

std::atomic<uint64_t> g_last_tick{NO_TICK};

// The millisecond tick, or one above the last value handed out when the clock has not moved
// on since (arithmetic modulo 2^31, so the wrap of the tick keeps the order).
uint32_t unique_tick() {
    uint64_t last = g_last_tick.load(std::memory_order_relaxed);
    for (;;) {
        uint32_t now = base_tick_count() & TICK_MASK;
        uint32_t next = now;
        if (last != NO_TICK) {
            uint32_t ahead = (now - static_cast<uint32_t>(last)) & TICK_MASK;
            if (ahead == 0 || ahead > TICK_MASK / 2)
                next = (static_cast<uint32_t>(last) + 1) & TICK_MASK;
        }
        if (g_last_tick.compare_exchange_weak(last, next, std::memory_order_relaxed))
            return next;
    }
}

bool read_urandom(void *out, size_t size) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::read(fd, out, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

// 31 random bits from the kernel. The suite's generator is the last resort only: it is not
// seeded for secrets, but the tick still keeps the timestamp unique.
uint32_t random_part() {
    uint32_t value = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t n = ::getrandom(&value, sizeof value, 0);
        if (n == static_cast<ssize_t>(sizeof value))
            return value & TICK_MASK;
        if (n < 0 && errno != EINTR)
            break;
    }
    if (read_urandom(&value, sizeof value))
        return value & TICK_MASK;
    return static_cast<uint32_t>(g_rand()) & TICK_MASK;
}

} // namespace

void make_apop_timestamp(char *out, size_t size, const char *host_name) {
    std::snprintf(out, size, "<%d.%d@%s>", static_cast<int>(unique_tick()), static_cast<int>(random_part()),
                  host_name ? host_name : "");
}

} // namespace cp
