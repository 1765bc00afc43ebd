// The summarised refusal log on a fake clock: the first refusal of a kind and address in full,
// the rest as one count per interval, quiet keys forgotten, and no more addresses told apart
// than the record holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admission/refusal_log.h"
#include "tests/support/fake_host.h"

namespace cp {
namespace {

// Only the RefusalLog tests read this clock; the RepeatSummary tests pass the time with each call.
int64_t g_now = 5000;
int64_t fake_now() { return g_now; }

TEST(RepeatSummary, FirstInFullThenOneCountPerInterval) {
    // An interval of 60 seconds and room for 100 addresses, far more than the steps use, so
    // nothing here is lumped together.
    RepeatSummary summary(60, 100);
    struct Step {
        int64_t at;
        int kind;
        const char *address;
        bool logged;
    };
    const Step steps[] = {
        {0, 0, "10.0.0.1", true},   {1, 0, "10.0.0.1", false}, {2, 0, "10.0.0.1", false},
        {2, 1, "10.0.0.1", true},   // another kind is its own key
        {3, 0, "10.0.0.2", true},   // so is another address
        {59, 0, "10.0.0.1", false},
    };
    // A true result tells the caller to write the full line; false means the refusal was only
    // counted for the next summary.
    for (const Step &s : steps)
        EXPECT_EQ(summary.first(s.kind, s.address, s.at), s.logged) << "at " << s.at << " " << s.address;

    EXPECT_TRUE(summary.take_due(59).empty()) << "no interval has ended yet";
    // The three repeats at 1, 2 and 59 seconds make the count of 3; the refusal at 0 was logged in
    // full and is left out. The other two keys had no repeats, so they give no entry.
    auto due = summary.take_due(60);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].kind, 0);
    EXPECT_EQ(due[0].address, "10.0.0.1");
    EXPECT_EQ(due[0].count, 3);
    EXPECT_EQ(due[0].seconds, 60);

    // Still refused: counted on into the next interval, not logged in full again.
    EXPECT_FALSE(summary.first(0, "10.0.0.1", 70));
    // Only the refusal at 70 falls into this second interval, so the count started again from zero
    // after the last summary.
    due = summary.take_due(120);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 1);
    EXPECT_EQ(summary.keys(), 1u) << "the keys of quiet intervals are forgotten";
    // A quiet interval later, the next refusal is logged in full again.
    EXPECT_TRUE(summary.take_due(180).empty());
    EXPECT_EQ(summary.keys(), 0u);
    // The key was dropped at 180 after an interval without refusals, so this one counts as a first
    // again.
    EXPECT_TRUE(summary.first(0, "10.0.0.1", 200));
}

TEST(RepeatSummary, AddressesBeyondTheRecordAreCountedTogether) {
    // Room for three addresses. Later ones share a single extra key, which is why keys() gives 4
    // below, and even their first refusal is not logged in full.
    RepeatSummary summary(60, 3);
    EXPECT_TRUE(summary.first(0, "10.0.0.1", 0));
    EXPECT_TRUE(summary.first(0, "10.0.0.2", 0));
    EXPECT_TRUE(summary.first(0, "10.0.0.3", 0));
    for (int i = 4; i < 1000; ++i)
        EXPECT_FALSE(summary.first(0, "10.0.1." + std::to_string(i), 1)) << i;
    EXPECT_EQ(summary.keys(), 4u);
    // The shared key opened at 1, so its interval ends at 61. The loop from 4 to 999 made 996
    // refusals, all in one entry; the three known addresses had no repeats and give none.
    auto due = summary.take_due(61);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].address, "*");
    EXPECT_EQ(due[0].count, 996);
}

TEST(RefusalLog, AFloodLogsOneLineAndOneSummary) {
    test::FakeHost host;
    refusal_log_reset();
    refusal_log_set_clock(fake_now);
    // Set again here because the tests share g_now and each moves it on.
    g_now = 5000;
    for (int i = 0; i < 50000; ++i) {
        // The address is passed twice: first as the key the refusals are counted under, then as an
        // argument of the format. The time text brings its own newline, so the expected line has
        // one before the \x01.
        log_refusal(Refusal::Blacklist, "192.0.2.9", "Connection refused short-term from %s, %s\x01\n", "192.0.2.9",
                    "Sat Jan  2 17:00:00 2027\n");
        // The clock stands still during the flood, so these ticks find no ended interval and must
        // print nothing.
        if (i % 1000 == 0)
            refusal_log_tick();
    }
    log_refusal(Refusal::SessionLimit, "", "Session limit (%d) reached - refusing connection.\n", 100);
    log_refusal(Refusal::SessionLimit, "", "Session limit (%d) reached - refusing connection.\n", 100);
    g_now += REFUSAL_LOG_INTERVAL;
    // The first tick writes the summaries and takes the counts; the second must find nothing left
    // to report.
    refusal_log_tick();
    refusal_log_tick();

    std::vector<std::string> lines;
    for (const auto &p : host.prints)
        lines.push_back(p.text);
    // The whole list is compared, so the order counts as well: full lines as they were logged,
    // then the summaries. Of 50000 refusals one is printed in full, leaving 49999.
    const std::vector<std::string> want = {
        "Connection refused short-term from 192.0.2.9, Sat Jan  2 17:00:00 2027\n\x01\n",
        "Session limit (100) reached - refusing connection.\n",
        "1 more connections refused (session limit) in the last 60 sec.\n",
        "49999 more connections from 192.0.2.9 refused (short-term blacklist) in the last 60 sec.\n",
    };
    EXPECT_EQ(lines, want);
    refusal_log_set_clock(nullptr);
    refusal_log_reset();
}

// Refused logins are summarised the same way, in the session's window, as logins.
TEST(RefusalLog, RefusedLoginsGoToTheSessionWindowAndAreSummarisedAsLogins) {
    test::FakeHost host;
    refusal_log_reset();
    refusal_log_set_clock(fake_now);
    g_now = 9000;
    // Three rounds of two kinds make six refusals: the first of each is printed in full and two of
    // each are counted, giving the four prints expected below.
    for (int i = 0; i < 3; ++i) {
        log_session_refusal(0x77, Refusal::AccountLocked, "192.0.2.7",
                            "Account %s is temporarily locked - refusing login from %s.\n", "bob", "192.0.2.7");
        log_session_refusal(0x78, Refusal::MailboxInUse, "192.0.2.8",
                            "Mailbox of %s in use or unavailable - refusing login from %s.\n", "bob", "192.0.2.8");
    }
    g_now += REFUSAL_LOG_INTERVAL;
    refusal_log_tick();
    // Stops the test on a wrong count, since the lines below index up to prints[3].
    ASSERT_EQ(host.prints.size(), 4u);
    EXPECT_EQ(host.prints[0].window, 0x77u);
    EXPECT_EQ(host.prints[0].text, "Account bob is temporarily locked - refusing login from 192.0.2.7.\n");
    EXPECT_EQ(host.prints[1].window, 0x78u);
    EXPECT_EQ(host.prints[1].text, "Mailbox of bob in use or unavailable - refusing login from 192.0.2.8.\n");
    // The two summaries are joined so that the test does not depend on which comes first.
    const std::string summaries = host.prints[2].text + host.prints[3].text;
    EXPECT_NE(summaries.find("2 more logins from 192.0.2.7 refused (account locked) in the last 60 sec.\n"),
              std::string::npos) << summaries;
    EXPECT_NE(summaries.find("2 more logins from 192.0.2.8 refused (mailbox in use) in the last 60 sec.\n"),
              std::string::npos) << summaries;
    refusal_log_set_clock(nullptr);
    refusal_log_reset();
}

} // namespace
} // namespace cp
