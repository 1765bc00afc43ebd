// The summary line after a session's close line and the records the host gets: what the
// session did and why it ended, for whole sessions run through session_thread.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/session_report.h"
#include "session/session_summary.h"
#include "tests/session/session_loop_fixture.h"

namespace cp {
namespace {

using test::SessionLoop;

// Rebuilds a report from the raw bytes the fake host stored. Copying avoids reading a struct in
// place from a string buffer that may not be aligned for it. A wrong length fails the test without
// stopping it: the copy takes the smaller of the two sizes, and fields that were not delivered
// stay zero.
template <typename Record> Record record_of(const std::string &bytes) {
    Record r{};
    EXPECT_EQ(bytes.size(), sizeof r);
    std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
    return r;
}

class SessionSummary : public SessionLoop {
  protected:
    void SetUp() override {
        SessionLoop::SetUp();
        // The process id keeps test programs running at the same time out of each other's
        // maildrops.
        dir = std::filesystem::temp_directory_path() / ("cp_summary_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // The sizes matter to the expected totals: this file has 12 + 4 + 5 + 2 = 23 bytes and the
        // next 12 + 4 + 6 + 2 = 24, so retrieving both must give bytes=47.
        std::ofstream(dir / "A0000001.CNM", std::ios::binary) << "Subject: one\r\n\r\nfirst\r\n";
        std::ofstream(dir / "A0000002.CNM", std::ios::binary) << "Subject: two\r\n\r\nsecond\r\n";
        host.mail_directories["alice"] = dir.string();
        host.passwords["alice"] = "secret";
        s->console_item = 0x77; // reports go to the session's item
        host.prints.clear();     // the fake host outlives a case's TearDown and SetUp
        host.reports.clear();
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        SessionLoop::TearDown();
    }
    // Returns the first summary line without its newline, or an empty string if none was printed.
    // Because the first match wins, prints left over from an earlier case would hide the current
    // one.
    std::string summary_line() const {
        const std::string all = host.printed();
        const size_t at = all.find("Session summary: ");
        return at == std::string::npos ? "" : all.substr(at, all.find('\n', at) - at);
    }
    std::filesystem::path dir;
};

TEST_F(SessionSummary, SessionsAsTheirSummaryAndReportsTellThem) {
    // 205 characters before the line end exceed the command loop's limit of 192, so the session
    // ends before the line counts as a command and the QUIT behind it is not read: commands=- and
    // end=refused.
    const std::string overlong = "NOOP " + std::string(200, 'x');
    struct Case {
        const char *name;
        std::string script;
        std::string want_line; // after "Session summary: "
        int end;
        // Deletions count only when QUIT commits them. The last case sends DELE 1 and its command
        // is tallied, yet deleted stays 0 because the connection drops first.
        uint32_t retrieved, deleted;
        int login_result; // 0: no login report
    } cases[] = {
        {"retrieve, delete, QUIT", "USER alice\r\nPASS secret\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\nQUIT\r\n",
         "user=alice client=10.1.2.3 tls=no retrieved=2 bytes=47 deleted=1 "
         "commands=RETR:2,USER:1,PASS:1,QUIT:1,DELE:1 seconds=0 end=quit",
         CV_END_QUIT, 2, 1, CV_LOGIN_ACCEPTED},
        {"wrong password, then the client goes", "USER alice\r\nPASS wrong\r\n",
         "user=- client=10.1.2.3 tls=no retrieved=0 bytes=0 deleted=0 commands=USER:1,PASS:1 seconds=0 "
         "end=dropped",
         CV_END_DROPPED, 0, 0, CV_LOGIN_REJECTED},
        {"an overlong line: the server ends it", overlong + "\r\nQUIT\r\n",
         "user=- client=10.1.2.3 tls=no retrieved=0 bytes=0 deleted=0 commands=- seconds=0 end=refused",
         CV_END_REFUSED, 0, 0, 0},
        {"logged in, no QUIT: nothing deleted", "USER alice\r\nPASS secret\r\nDELE 1\r\n",
         "user=alice client=10.1.2.3 tls=no retrieved=0 bytes=0 deleted=0 commands=USER:1,PASS:1,DELE:1 "
         "seconds=0 end=dropped",
         CV_END_DROPPED, 0, 0, CV_LOGIN_ACCEPTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // run_session uses up the session and leaves s null, so each case needs a fresh one. The
        // first pass discards the session that the framework's own SetUp made.
        TearDown();
        SetUp();
        (void)run_session(c.script);
        EXPECT_EQ(summary_line(), "Session summary: " + c.want_line);
        const std::string all = host.printed();
        // A missing close line fails here too: find then gives npos, which is not less than any
        // position.
        EXPECT_LT(all.find("sec. elapsed, connection closed"), all.find("Session summary: "))
            << "the summary follows the close line";
        // Must stop the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(host.reports.empty());
        EXPECT_EQ(host.reports.back().first, "SessionReport");
        const auto session = record_of<CvSessionReport>(host.reports.back().second);
        EXPECT_EQ(session.size, sizeof(CvSessionReport));
        EXPECT_EQ(session.end, c.end);
        EXPECT_EQ(session.messages_retrieved, c.retrieved);
        EXPECT_EQ(session.messages_deleted, c.deleted);
        EXPECT_EQ(session.secure, 0);
        // The login report comes before the session report, hence index 0 for the login. The count
        // is asserted first so that the index is valid.
        if (c.login_result) {
            ASSERT_EQ(host.reports.size(), 2u);
            EXPECT_EQ(host.reports[0].first, "LoginReport");
            const auto login = record_of<CvLoginReport>(host.reports[0].second);
            EXPECT_EQ(login.mechanism, CV_LOGIN_USER_PASS);
            EXPECT_EQ(login.result, c.login_result);
        } else {
            EXPECT_EQ(host.reports.size(), 1u);
        }
    }
}

// A busy maildrop: proved, but the login is answered "unavailable".
TEST_F(SessionSummary, ProvedLoginOnABusyMaildropIsReportedUnavailable) {
    // The password still matches; only OpenMailbox refuses. The client then sends QUIT, so the
    // session itself ends normally although the login got nowhere.
    host.mailbox_grant = false;
    (void)run_session("USER alice\r\nPASS secret\r\nQUIT\r\n");
    ASSERT_EQ(host.reports.size(), 2u);
    EXPECT_EQ(record_of<CvLoginReport>(host.reports[0].second).result, CV_LOGIN_UNAVAILABLE);
    EXPECT_EQ(record_of<CvSessionReport>(host.reports[1].second).end, CV_END_QUIT);
}

// A user name is client input: it cannot add a key or a blank to the line.
TEST_F(SessionSummary, UserNamesAreEscaped) {
    // Each wanted text ends with the blank that separates keys, so a match proves that the whole
    // value was found and nothing was appended to it.
    struct Case {
        const char *user, *want;
    } cases[] = {
        {"alice@example.org", "user=alice@example.org "},
        {"bob smith", "user=bob%20smith "},
        {"x end=quit", "user=x%20end%3Dquit "},
        {"\x7f\xc3\xa9", "user=%7F%C3%A9 "},
        {"", "user=- "},
    };
    // No session runs here: the name goes straight into the tally and the formatter is called on
    // it. The blank (0x20) becomes %20 and '=' (0x3D) becomes %3D, while '@' and '.' stay. An
    // empty name shows as '-'.
    for (const Case &c : cases) {
        std::snprintf(s->tally.user, sizeof s->tally.user, "%s", c.user);
        char line[512];
        format_session_summary(*s, CV_END_QUIT, line, sizeof line);
        EXPECT_NE(std::string(line).find(c.want), std::string::npos) << "got " << line << ", want " << c.want;
    }
}

} // namespace
} // namespace cp

namespace cp {
namespace {

// An IPv6 client is named by its whole address, which the 29-byte IPv4 buffer does not hold.
TEST_F(SessionSummary, AnIpv6ClientIsNamedByItsAddress) {
    // Replaces the IPv4 peer from the fixture before the session starts. The text is 36 characters
    // long.
    session_set_peer(s, "2001:db8:85a3:8d3:1319:8a2e:370:7348");
    (void)run_session("QUIT\r\n");
    // The blanks on both sides make a shortened address fail the search.
    EXPECT_NE(summary_line().find(" client=2001:db8:85a3:8d3:1319:8a2e:370:7348 "), std::string::npos)
        << summary_line();
}

} // namespace
} // namespace cp
