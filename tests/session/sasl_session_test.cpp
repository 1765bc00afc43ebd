// AUTH and the APOP_Disabled greeting through whole sessions: the continued response read
// after "+ ", its bound and the AUTH line's own bound, and a greeting without timestamp that
// leaves APOP an unknown command for the whole session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "events/daemon.h"
#include "module/statistics.h"
#include "tests/session/base64_encode.h"
#include "tests/session/session_loop_fixture.h"

namespace cp {
namespace {

using test::SessionLoop;

const std::string kClosing = "+OK localhost Server closing down.\r\n";
const std::string kLoginFirst = "-ERR Please login with USER and PASS first.\r\n";
const std::string kAttack = "-ERR Attempted script kiddie attack: terminating connection.\r\n";
const std::string kUnrecognized = "-ERR Unrecognized command (try HELP).\r\n";
const std::string kAliceSecret = "AGFsaWNlAHNlY3JldA=="; // "\0alice\0secret"

std::string after_greeting(const std::string &got) {
    const size_t end = got.find("\r\n");
    return end == std::string::npos ? got : got.substr(end + 2);
}

class SaslSession : public SessionLoop {
  protected:
    void SetUp() override {
        SessionLoop::SetUp();
        host.passwords["alice"] = "secret";
        // What CPEVT_COMMAND shows: the response line must never be offered as a command.
        host.on_event = [this](int event, EventBlock *block, int) {
            if (event == CPEVT_COMMAND)
                command_lines.emplace_back(static_cast<const char *>(block->line_ptr));
            return 0;
        };
    }
    bool login_event() const {
        return std::find(host.events.begin(), host.events.end(), CPEVT_LOGIN) != host.events.end();
    }
    std::vector<std::string> command_lines;
};

TEST_F(SaslSession, ContinuedResponseLogsIn) {
    const std::string got = after_greeting(run_session("AUTH PLAIN\r\n" + kAliceSecret + "\r\nQUIT\r\n"));
    // alice has no maildrop at the fake host: the opening's error shows that the login passed.
    EXPECT_EQ(got, "+ \r\n-ERR Sorry - mailbox error.\r\n" + kClosing);
    EXPECT_TRUE(login_event());
    const std::vector<std::string> want = {"AUTH PLAIN", "QUIT"};
    EXPECT_EQ(command_lines, want);
}

TEST_F(SaslSession, ContinuedResponseRefusals) {
    struct Case {
        const char *name;
        std::string response;
        std::string want;
    };
    const Case cases[] = {
        {"cancel", "*", "-ERR Authentication cancelled.\r\n"},
        {"bad base64", "AGFsaWNlAHNlY3JldA", "-ERR Invalid base64 in the authentication response.\r\n"},
        {"wrong password", "AGFsaWNlAHdyb25n", "-ERR Username or password is invalid or incorrect.\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string got = after_greeting(run_session("AUTH plain\r\n" + c.response + "\r\nNOOP\r\nQUIT\r\n"));
        EXPECT_EQ(got, "+ \r\n" + c.want + kLoginFirst + kClosing) << "the session goes on";
        EXPECT_FALSE(login_event());
    }
}

TEST_F(SaslSession, ConnectionLostInsteadOfTheResponse) {
    EXPECT_EQ(after_greeting(run_session("AUTH PLAIN\r\n")), "+ \r\n");
    EXPECT_EQ(host.stat(2002), 1) << "an abnormal end";
}

// The response may carry three PLAIN fields of 255 octets: 1024 base64 characters and the
// line end. A longer line is an attack, as an over-long command line is.
TEST_F(SaslSession, ResponseLineBound) {
    const std::string field(255, 'n');
    const std::string longest = test::base64(field + '\0' + field + '\0' + field);
    ASSERT_EQ(longest.size(), 1024u);
    EXPECT_EQ(after_greeting(run_session("AUTH PLAIN\r\n" + longest + "\r\nQUIT\r\n")),
              "+ \r\n-ERR Username or password is invalid or incorrect.\r\n" + kClosing)
        << "read whole and judged";

    TearDown();
    SetUp();
    const std::string too_long = std::string(1025, 'A');
    EXPECT_EQ(after_greeting(run_session("AUTH PLAIN\r\n" + too_long + "\r\nQUIT\r\n")), "+ \r\n" + kAttack);
    EXPECT_EQ(host.stat(STAT_OVERFLOW_ATTACKS), 1);
}

// An AUTH line with its initial response may use the 255 octets (CR LF included) that
// RFC 5034 allows clients; every other command keeps the 192 of the command loop.
TEST_F(SaslSession, AuthLineBound) {
    const std::string prefix = "AUTH PLAIN ";
    const std::string longest = prefix + std::string(253 - prefix.size(), 'A'); // 253 + CR LF = 255
    EXPECT_EQ(after_greeting(run_session(longest + "\r\nQUIT\r\n")),
              "-ERR Invalid base64 in the authentication response.\r\n" + kClosing);

    TearDown();
    SetUp();
    EXPECT_EQ(after_greeting(run_session(longest + "A\r\nQUIT\r\n")), kAttack);

    TearDown();
    SetUp();
    const std::string user_line = "USER " + std::string(200, 'u');
    EXPECT_EQ(after_greeting(run_session(user_line + "\r\nQUIT\r\n")), kAttack);
}

TEST_F(SaslSession, DefaultGreetingCarriesTheTimestamp) {
    const std::string got = run_session("QUIT\r\n");
    EXPECT_EQ(got.rfind("+OK <", 0), 0u) << got;
    EXPECT_NE(got.find(">, POP3 server ready.\r\n"), std::string::npos) << got;
}

// With APOP_Disabled the greeting has no timestamp, and APOP is an unknown command in both
// states, also when the setting is switched off while the session runs (its greeting had no
// timestamp to digest).
TEST_F(SaslSession, ApopDisabledGreetingAndUnknownApop) {
    settings().apop_disabled = 1;
    host.on_event = [](int event, EventBlock *, int) {
        if (event == CPEVT_COMMAND)
            settings().apop_disabled = 0;
        return 0;
    };
    const std::string got = run_session("APOP alice c4c9334bac560ecc979e58001b3e22fb\r\nQUIT\r\n");
    EXPECT_EQ(got, "+OK POP3 server ready.\r\n" + kUnrecognized + kClosing);
    const std::vector<int> want = {CPEVT_COMMAND, CPEVT_UNKNOWN_COMMAND, CPEVT_COMMAND, CPEVT_DISCONNECT};
    EXPECT_EQ(host.events, want);
}

} // namespace
} // namespace cp
