// Failed logins counted per address across sessions, on a fake clock: the window that opens
// with the first failure, the limit that stops the address, whitelisted addresses and a limit
// of 0 not counted, and no more addresses told apart than the record holds.
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "admission/login_failures.h"

namespace cp {
namespace {

TEST(FailureCounter, CountsPerAddressWithinTheWindowUpToTheLimit) {
    struct Step {
        int64_t at;
        const char *address;
        bool whitelisted;
        int count;  // want
        bool limit; // want
    };
    // Limit 3 per 60 seconds.
    const Step steps[] = {
        {0, "10.0.0.1", false, 1, false},
        {10, "10.0.0.1", false, 2, false},
        {11, "10.0.0.2", false, 1, false},  // another address counts on its own
        {12, "10.0.0.3", true, 0, false},   // whitelisted: never counted
        {13, "10.0.0.3", true, 0, false},
        {14, "10.0.0.3", true, 0, false},
        {59, "10.0.0.1", false, 3, true},   // the third within 60 seconds reaches the limit
        {59, "10.0.0.1", false, 4, true},   // and every one after it stays past it
        {60, "10.0.0.1", false, 1, false},  // the window has ended: a new one opens
        {70, "10.0.0.2", false, 2, false},  // 59 seconds after its first: still its window
        {71, "10.0.0.2", false, 1, false},  // 60 seconds after: a new one
    };
    FailureCounter counter(100);
    for (const Step &s : steps) {
        const AddressFailure got = counter.add(s.address, s.at, 3, 60, s.whitelisted);
        EXPECT_EQ(got.count, s.count) << "at " << s.at << " " << s.address;
        EXPECT_EQ(got.limit, s.limit) << "at " << s.at << " " << s.address;
    }
    EXPECT_EQ(counter.addresses(), 2u) << "whitelisted addresses take no room";
}

TEST(FailureCounter, LimitOrWindowOfZeroCountsNothing) {
    struct Case {
        const char *name;
        int limit, window;
    };
    const Case cases[] = {{"limit 0", 0, 60}, {"window 0", 3, 0}, {"negative limit", -1, 60}};
    for (const Case &c : cases) {
        FailureCounter counter(100);
        for (int i = 0; i < 10; ++i) {
            const AddressFailure got = counter.add("10.0.0.1", i, c.limit, c.window, false);
            EXPECT_EQ(got.count, 0) << c.name;
            EXPECT_FALSE(got.limit) << c.name;
        }
        EXPECT_EQ(counter.addresses(), 0u) << c.name;
    }
}

TEST(FailureCounter, AFullRecordForgetsEndedWindowsFirst) {
    FailureCounter counter(2);
    EXPECT_EQ(counter.add("10.0.0.1", 0, 3, 60, false).count, 1);
    EXPECT_EQ(counter.add("10.0.0.2", 30, 3, 60, false).count, 1);
    // Full, and both windows still open: the new address is not counted.
    EXPECT_EQ(counter.add("10.0.0.3", 40, 3, 60, false).count, 0);
    // The known ones still are.
    EXPECT_EQ(counter.add("10.0.0.1", 41, 3, 60, false).count, 2);
    // 10.0.0.1's window has ended by 60: it makes room.
    EXPECT_EQ(counter.add("10.0.0.3", 60, 3, 60, false).count, 1);
    EXPECT_EQ(counter.addresses(), 2u);
    EXPECT_EQ(counter.add("10.0.0.2", 61, 3, 60, false).count, 2) << "10.0.0.2 was kept";
}

int64_t g_now = 1000;
int64_t fake_now() { return g_now; }

TEST(LoginFailureFrom, FollowsTheSettings) {
    settings_reset();
    login_failures_reset();
    login_failures_set_clock(fake_now);
    settings().address_failure_limit = 2;
    settings().address_failure_window = 100;
    EXPECT_EQ(login_failure_from("10.9.9.9", false).count, 1);
    g_now += 99;
    const AddressFailure second = login_failure_from("10.9.9.9", false);
    EXPECT_EQ(second.count, 2);
    EXPECT_TRUE(second.limit);
    EXPECT_EQ(login_failure_from("10.9.9.9", true).count, 0) << "a whitelisted session is not counted";
    settings().address_failure_limit = 0;
    EXPECT_EQ(login_failure_from("10.9.9.9", false).count, 0) << "limit 0 turns it off";
    login_failures_set_clock(nullptr);
    login_failures_reset();
    settings_reset();
}

TEST(LoginFailureFrom, DefaultsAreTenPerTenMinutesAfterTwoSeconds) {
    const ServerSettings defaults{};
    EXPECT_EQ(defaults.address_failure_limit, 10);
    EXPECT_EQ(defaults.address_failure_window, 600);
    EXPECT_EQ(defaults.login_failure_delay, 2);
}

} // namespace
} // namespace cp
