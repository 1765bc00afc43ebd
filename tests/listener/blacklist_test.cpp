// The short-term blacklist and the account lockout, on a controlled clock.
#include <gtest/gtest.h>

#include "admission/blacklist.h"
#include "admission/client_key.h"
#include "module/statistics.h"
#include "record/session.h"
#include "tests/support/fake_host.h"

namespace cp {
namespace {

// Time in these tests moves only when a test changes this value. SetUp puts it back to 1000000, so
// no test starts with the seconds another one let pass.
int64_t g_now = 1000000;
int64_t fake_now() { return g_now; }

class Abuse : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lists are shared by the whole test program, so they are emptied before and after
        // each test; an entry left behind would change the next test's counts.
        abuse_lists_reset();
        abuse_lists_set_clock(fake_now);
        g_now = 1000000;
    }
    void TearDown() override {
        abuse_lists_reset();
        abuse_lists_set_clock(nullptr);
    }
    // Lists the address the way the module does, through a session's peer. Adding an address twice
    // is allowed and takes a second entry, which FullListAddsNothing uses.
    void add(const char *address) {
        PopSession s;
        session_set_peer(&s, address);
        blacklist_add(s);
    }
    // The result of the conversion is not checked, so pass a well-formed dotted address; the
    // lookup means nothing for other text.
    static uint32_t ip(const char *text) {
        uint32_t a = 0;
        tcp_string_to_ipv4(text, &a);
        return a;
    }
    test::FakeHost host;
};

TEST_F(Abuse, EntriesExpireAfterMoreThan1800Seconds) {
    add("10.0.0.1");
    EXPECT_EQ(blacklist_contains(ip("10.0.0.1")), 1);
    EXPECT_EQ(blacklist_contains(ip("10.0.0.2")), 0);
    // The entry dates from 1000000. At 1001800 it is exactly 1800 seconds old and survives
    // blacklist_expire; one second later the same call removes it.
    g_now += 1800;
    blacklist_expire();
    EXPECT_EQ(blacklist_contains(ip("10.0.0.1")), 1) << "exactly 1800 seconds old stays";
    g_now += 1;
    blacklist_expire();
    EXPECT_EQ(blacklist_contains(ip("10.0.0.1")), 0);
    EXPECT_EQ(host.stat(STAT_BLACKLIST_CURRENT), 0);
    EXPECT_EQ(host.stat(STAT_BLACKLIST_PEAK), 1) << "the peak never falls";
    EXPECT_NE(host.printed().find("Host 10.0.0.1 added to short-term blacklist"), std::string::npos);
}

// An IPv6 client is listed by its /64: another interface identifier in the same /64 is still
// refused, a neighbouring /64 is not, and no IPv4 address is touched.
TEST_F(Abuse, IPv6ClientsAreListedByTheirSlash64) {
    add("2001:db8:1:2:aaaa:bbbb:cccc:dddd");
    // The refused addresses share the first four groups, 2001:db8:1:2. The 1:1 and 1:3 rows lie
    // just below and just above that /64, so a prefix cut too short would list them too.
    struct Case {
        const char *address;
        int listed;
    } cases[] = {
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 1},
        {"2001:db8:1:2::1", 1},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", 1},
        {"2001:db8:1:3::1", 0},
        {"2001:db8:1:1:ffff:ffff:ffff:ffff", 0},
        {"2001:db8::1", 0},
        {"0.0.0.0", 0},
    };
    for (const Case &c : cases) {
        TcpAddress key{};
        ASSERT_TRUE(client_key(c.address, key)) << c.address;
        EXPECT_EQ(blacklist_contains(key), c.listed) << c.address;
    }
    EXPECT_NE(host.printed().find("Host 2001:db8:1:2:aaaa:bbbb:cccc:dddd added to short-term blacklist"),
              std::string::npos)
        << "the log names the client's own address";
    add("10.0.0.1");
    EXPECT_EQ(blacklist_contains(ip("10.0.0.1")), 1);
    EXPECT_EQ(blacklist_contains(ip("10.0.0.2")), 0) << "an IPv4 client stays one address";
    // Entries appear in the order they were added, and the clock has not moved since either, so
    // both still show 1800.
    EXPECT_EQ(blacklist_text(), "2001:db8:1:2::/64 1800\n10.0.0.1 1800\n");
}

// Needs neither the lists nor the clock, hence no fixture. An IPv6 peer keeps its first four
// groups: in fe80::1:2:3:4 the digits after the double colon are the last four, so only fe80::/64
// is left. Text that is not an address comes back unchanged.
TEST(ClientKey, Table) {
    struct Case {
        const char *peer;
        const char *key;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8::1", "2001:db8::/64"},
        {"::1", "::/64"},
        {"fe80::1:2:3:4", "fe80::/64"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(client_key_text(c.peer), c.key) << c.peer;
}

TEST_F(Abuse, FullListAddsNothing) {
    for (int i = 0; i < BLACKLIST_MAX_ENTRIES; ++i)
        add("10.0.0.1");
    // Drops the lines printed while filling the list, so that the check below sees only what the
    // add to the full list prints.
    host.prints.clear();
    add("10.9.9.9");
    EXPECT_EQ(blacklist_contains(ip("10.9.9.9")), 0);
    EXPECT_TRUE(host.prints.empty());
    EXPECT_EQ(host.stat(STAT_BLACKLIST_PEAK), BLACKLIST_MAX_ENTRIES);
}

TEST_F(Abuse, AccountLocksAreCaseInsensitiveAndNotExtended) {
    EXPECT_EQ(lock_account("Alice"), 1);
    EXPECT_EQ(account_is_locked("ALICE"), 1);
    EXPECT_EQ(account_is_locked("bob"), 0);
    g_now += 200;
    EXPECT_EQ(lock_account("alice"), 0) << "a running lock is not extended";
    // The clock is now 301 seconds past the first lock. Had the second call restarted the lock at
    // 200, it would run to 500 and the account would still be locked here.
    g_now += 101;
    EXPECT_EQ(account_is_locked("alice"), 0) << "300 seconds after the first lock";
}

} // namespace
} // namespace cp
