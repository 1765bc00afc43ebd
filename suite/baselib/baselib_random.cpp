/* Random numbers and the tick count: one generator per thread (seeded by g_srand, or from
 * the clock, the process and a counter on first use) and a 32-bit millisecond clock.
 * Not for secrets: the numbers serve time stamps and temporary names.
 */
#include "platform/baselib.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

std::atomic<uint64_t> g_seed_counter{0};

uint64_t fresh_seed()
{
    struct timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    uint64_t s = static_cast<uint64_t>(t.tv_sec) * 1000000007ULL + static_cast<uint64_t>(t.tv_nsec);
    s ^= static_cast<uint64_t>(getpid()) << 32;
    s ^= static_cast<uint64_t>(gettid()) << 16;
    s += 0x9E3779B97F4A7C15ULL * (g_seed_counter.fetch_add(1) + 1);
    return s;
}

// The engine (5000 bytes) lives on the heap: static TLS is carved out of every thread's
// stack, and session threads have small ones.
struct ThreadGenerator {
    std::unique_ptr<std::mt19937> state;
    bool seeded = false;
    std::mt19937 &engine()
    {
        if (!state)
            state = std::make_unique<std::mt19937>();
        return *state;
    }
    std::mt19937 &get()
    {
        if (!seeded) {
            uint64_t s = fresh_seed();
            std::seed_seq seq{static_cast<uint32_t>(s), static_cast<uint32_t>(s >> 32)};
            engine().seed(seq);
            seeded = true;
        }
        return engine();
    }
};

thread_local ThreadGenerator t_generator;

} // namespace

extern "C" {

void g_randomize(void)
{
    uint64_t s = fresh_seed();
    std::seed_seq seq{static_cast<uint32_t>(s), static_cast<uint32_t>(s >> 32)};
    t_generator.engine().seed(seq);
    t_generator.seeded = true;
}

void g_srand(unsigned seed)
{
    t_generator.engine().seed(seed);
    t_generator.seeded = true;
}

int g_random(int bound)
{
    if (bound <= 1)
        return 0;
    std::uniform_int_distribution<int> pick(0, bound - 1);
    return pick(t_generator.get());
}

int g_rand(void)
{
    return static_cast<int>(t_generator.get()() & 0x7FFFFFFFu);
}

uint32_t base_tick_count(void)
{
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint64_t ms = static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

} // extern "C"
