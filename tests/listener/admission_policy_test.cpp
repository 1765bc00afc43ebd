// The admission policy: the share of one address by fill level (a table of fill levels and
// sessions held), what greedy addresses can take of a 100-slot server, and the time limit
// before login while the server is nearly full.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "admission/admission_policy.h"

namespace cp {
namespace {

constexpr int kMax = 100;

bool admitted(int in_use, int held, int share) { return held < address_share(kMax, in_use, share); }

TEST(AdmissionPolicy, ShareByFillLevel) {
    struct Case {
        int in_use; // slots taken by others and by this address, the new session not counted
        int held;   // of them, by this address
        int share;  // Max_Sessions_Per_Address
        bool admit;
    };
    const Case cases[] = {
        // At most half in use: no per-address limit (a busy office on one address).
        {0, 0, 10, true},   {29, 29, 10, true}, {49, 49, 10, true}, {49, 10, 10, true},
        // Past half: the full share at half, shrinking with the free slots.
        {50, 50, 10, false}, {50, 9, 10, true},  {50, 10, 10, false}, {60, 7, 10, true},
        {60, 8, 10, false},  {80, 3, 10, true},  {80, 4, 10, false},  {90, 1, 10, true},
        {90, 2, 10, false},
        // Near the end only an address holding none gets in.
        {95, 0, 10, true},   {95, 1, 10, false}, {99, 0, 10, true},   {99, 1, 10, false},
        // A smaller share shrinks from its own size.
        {50, 2, 3, true},    {50, 3, 3, false},  {80, 1, 3, true},    {80, 2, 3, false},
        // A share of 0 (or less) turns the policy off.
        {99, 99, 0, true},   {75, 75, -1, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(admitted(c.in_use, c.held, c.share), c.admit)
            << "in use " << c.in_use << ", held " << c.held << ", share " << c.share << ": share is "
            << address_share(kMax, c.in_use, c.share);
    EXPECT_EQ(address_share(kMax, 10, 10), INT_MAX);
    EXPECT_EQ(address_share(kMax, 100, 10), 1) << "a full server still names a share";
}

// Lets `addresses` take sessions in turns (`attempts` each, one per turn, or all of one
// address's attempts before the next when `in_turn` is false); returns how many slots the
// server has left.
int free_after_greedy(int addresses, int attempts, bool in_turn, int share = 10) {
    std::vector<int> held(static_cast<size_t>(addresses), 0);
    int in_use = 0;
    auto attempt = [&](int a) {
        if (in_use < kMax && held[static_cast<size_t>(a)] < address_share(kMax, in_use, share)) {
            ++held[static_cast<size_t>(a)];
            ++in_use;
        }
    };
    if (in_turn) {
        for (int round = 0; round < attempts; ++round)
            for (int a = 0; a < addresses; ++a)
                attempt(a);
    } else {
        for (int a = 0; a < addresses; ++a)
            for (int round = 0; round < attempts; ++round)
                attempt(a);
    }
    return kMax - in_use;
}

TEST(AdmissionPolicy, GreedyAddressesLeaveRoomForOthers) {
    struct Case {
        const char *name;
        int addresses;
        int attempts;
        bool in_turn;
        int at_least_free;
    };
    const Case cases[] = {
        {"one address alone stops at half", 1, 100, false, 50},
        {"eleven addresses with ten each, one after the other", 11, 10, false, 10},
        {"eleven addresses with ten each, in turns", 11, 10, true, 10},
        {"five greedy addresses, one after the other", 5, 100, false, 10},
        {"five greedy addresses, in turns", 5, 100, true, 10},
        {"eight greedy addresses", 8, 100, false, 5},
    };
    for (const Case &c : cases)
        EXPECT_GE(free_after_greedy(c.addresses, c.attempts, c.in_turn), c.at_least_free) << c.name;
    EXPECT_EQ(free_after_greedy(1, 30, false), 70) << "thirty sessions of one address on an idle server";
    EXPECT_EQ(free_after_greedy(30, 100, false, 0), 0) << "without a share the first addresses take all";
}

TEST(AdmissionPolicy, TimeBeforeLoginWhileNearlyFull) {
    struct Case {
        int in_use; // sessions running, this one included
        int share;
        long long age;
        bool up;
    };
    const Case cases[] = {
        {89, 10, 600, false},                   // not nearly full: the usual time-outs only
        {90, 10, PRELOGIN_BUSY_SECONDS, false}, // nearly full, still within the limit
        {90, 10, PRELOGIN_BUSY_SECONDS + 1, true},
        {100, 10, 30, true},
        {100, 0, 600, false}, // share off: no limit
    };
    for (const Case &c : cases)
        EXPECT_EQ(prelogin_time_is_up(kMax, c.in_use, c.share, c.age), c.up)
            << "in use " << c.in_use << ", share " << c.share << ", age " << c.age;
}

} // namespace
} // namespace cp
