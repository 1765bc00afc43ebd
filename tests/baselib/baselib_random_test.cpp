// Random numbers: per-thread generators that repeat for a seed, ranges, and the tick count.
#include "platform/baselib.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Exercises the random generator and the tick count. `draw` seeds the calling thread's generator
// and collects the next numbers, so equal seeds must give equal lists, on one thread or on several
// at once.
std::vector<int> draw(unsigned seed, int n)
{
    g_srand(seed);
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(g_rand());
    return v;
}

TEST(GRandom, SeedRepeatsTheSequence)
{
    auto a = draw(42, 50);
    auto b = draw(42, 50);
    EXPECT_EQ(a, b);
    EXPECT_NE(draw(43, 50), a);
}

TEST(GRandom, EachThreadHasItsOwnGenerator)
{
    // The main thread's sequence is the reference; four threads drawing at once from seed 7 must
    // each repeat it.
    const auto want = draw(7, 2000);
    std::vector<int> got[4];
    std::vector<std::thread> threads;
    for (auto &g : got)
        threads.emplace_back([&g] { g = draw(7, 2000); }); // interleaved draws do not mix
    for (auto &t : threads)
        t.join();
    for (const auto &g : got)
        EXPECT_EQ(g, want);
}

TEST(GRandom, StaysInRange)
{
    g_randomize();
    bool high_half = false;
    for (int i = 0; i < 10000; ++i) {
        int n = g_random(64000);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 64000);
        int r = g_rand();
        ASSERT_GE(r, 0);
        // 0x3FFFFFFF is 2^30 - 1, so at least one of the 10000 draws must need bit 30.
        high_half = high_half || r > 0x3FFFFFFF;
    }
    EXPECT_TRUE(high_half);
    // A bound of 1 leaves only 0, and bounds of 0 or below give 0 as well.
    for (int bound : {1, 0, -5})
        EXPECT_EQ(g_random(bound), 0) << "bound " << bound;
}

TEST(BaseTickCount, DoesNotGoBackwards)
{
    uint32_t a = base_tick_count();
    uint32_t b = base_tick_count();
    // Across a wrap from 0xFFFFFFFF to 4 the difference is 5, while one step backwards would give
    // 4294967295 and fail.
    EXPECT_LE(static_cast<uint32_t>(b - a), 1000u); // modular difference, wrap-safe
}

} // namespace
