// Whole sessions through session_thread over a loopback connection: the client's lines are
// sent up front, the session runs to its end in the test's thread, and the test looks at what
// the Event Daemon saw and what the client received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "events/daemon.h"
#include "maildrop/message_entry.h"
#include "module/module_state.h"
#include "session/session_thread.h"
#include "tests/session/session_loop_fixture.h"

namespace cp {
namespace {

using test::SessionLoop;

// CPEVT_COMMAND shows the extension the line without its line end and trailing white space.
TEST_F(SessionLoop, CommandEventSeesTheLineWithoutTrailingWhiteSpace) {
    std::vector<std::string> lines;
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_COMMAND)
            lines.emplace_back(static_cast<const char *>(block->line_ptr));
        return 0;
    };
    const std::string got = run_session("NOOP   \r\nUSER bob  \t\r\nQUIT \r\n");
    const std::vector<std::string> want = {"NOOP", "USER bob", "QUIT"};
    EXPECT_EQ(lines, want);
    EXPECT_NE(got.find("+OK bob is known here.\r\n"), std::string::npos) << got;
}

// The session end gives back the message lists before CPEVT_DISCONNECT: an extension asking
// for a message at that point finds none.
TEST_F(SessionLoop, MessageListsAreReleasedBeforeTheDisconnectEvent) {
    MessageEntry entry{};
    entry.size = 10;
    std::snprintf(entry.file_name, sizeof entry.file_name, "A0000001.CNM");
    ASSERT_NE(add_list_item_a(&s->all_messages, &entry), nullptr);
    s->messages = &s->all_messages;
    int uid_answer = 99;
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_DISCONNECT) {
            char text[64];
            uid_answer = block->callbacks->get_message_uid(block->session, 1, text);
        }
        return 0;
    };
    (void)run_session("QUIT\r\n");
    EXPECT_EQ(uid_answer, -1);
}

// What the client receives after the greeting line.
std::string after_greeting(const std::string &got) {
    const size_t end = got.find("\r\n");
    EXPECT_EQ(got.rfind("+OK <", 0), 0u) << got;
    EXPECT_NE(got.find(", POP3 server ready.\r\n"), std::string::npos) << got;
    return end == std::string::npos ? got : got.substr(end + 2);
}

const std::string kClosing = "+OK localhost Server closing down.\r\n";
const std::string kUnrecognized = "-ERR Unrecognized command (try HELP).\r\n";

TEST_F(SessionLoop, LineLimitCountsTheLineEnd) {
    const std::string accepted = "NOOP " + std::string(185, 'x'); // 190 + CR LF = 192
    const std::string too_long = "NOOP " + std::string(186, 'x'); // 191 + CR LF = 193
    EXPECT_EQ(after_greeting(run_session(accepted + "\r\n" + too_long + "\r\nQUIT\r\n")),
              "-ERR Please login with USER and PASS first.\r\n"
              "-ERR Attempted script kiddie attack: terminating connection.\r\n");
    EXPECT_EQ(host.stat(2009), 1);
    EXPECT_EQ(host.stat(2002), 1) << "an attack ends the session abnormally";
    uint32_t address = 0;
    tcp_string_to_ipv4("10.1.2.3", &address);
    EXPECT_EQ(blacklist_contains(address), 1);
}

TEST_F(SessionLoop, HelpInAnyCaseAndEmptyLines) {
    const std::string got = after_greeting(run_session("hElP me please\r\n\r\nQUIT\r\n"));
    EXPECT_EQ(got.rfind("+OK\r\nCorvane/32 RXL Post Office Protocol v3 server v4.91.219,\r\n", 0), 0u) << got;
    const size_t help_end = got.find("\r\n.\r\n");
    ASSERT_NE(help_end, std::string::npos);
    EXPECT_EQ(got.substr(help_end + 5), kUnrecognized + kClosing);
    const std::vector<int> want = {CPEVT_COMMAND, CPEVT_COMMAND, CPEVT_UNKNOWN_COMMAND, CPEVT_COMMAND,
                                   CPEVT_DISCONNECT};
    EXPECT_EQ(host.events, want);
    EXPECT_EQ(host.stat(2002), 0) << "QUIT is a normal end";
}

TEST_F(SessionLoop, EventDaemonAnswers) {
    struct Case {
        const char *name;
        int answer; // to every CPEVT_COMMAND
        std::string want;
        int command_events;
        int64_t abnormal;
    };
    const Case cases[] = {
        {"-1: handled", -1, "", 2, 1},      // QUIT is handled too; the read then fails
        {"-2: abort", -2, "", 1, 1},
        {"-5: normal processing", -5, "+OK - thumbs now twiddling.\r\n", 2, 0},
        {"3: ended by the extension", 3, "", 1, 0},
        {"1 every time: ten rounds", 1, "-ERR Sorry, internal software error: please try again later.\r\n", 10, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        int command_events = 0;
        host.on_event = [&](int event, EventBlock *block, int) {
            if (event != CPEVT_COMMAND)
                return 0;
            ++command_events;
            if (c.answer == 1)
                std::snprintf(block->response, sizeof block->response, "NOOP");
            if (c.answer == -5 && command_events == 1)
                std::snprintf(block->line_ptr, block->line_size, "NOOP");
            return c.answer;
        };
        const int64_t abnormal_before = host.stat(2002); // the fake host lives across the cases
        std::string got = run_session(c.answer == -5 ? "NOOP\r\nQUIT\r\n" : "FOO\r\nQUIT\r\n");
        std::string want = c.want;
        if (c.answer == -5)
            want = "-ERR Please login with USER and PASS first.\r\n" + kClosing;
        EXPECT_EQ(after_greeting(got), want);
        EXPECT_EQ(command_events, c.command_events);
        EXPECT_EQ(host.stat(2002) - abnormal_before, c.abnormal);
    }
}

TEST_F(SessionLoop, DaemonLoginOpensTheMaildropAndTransactionIgnoresUser) {
    const auto dir = std::filesystem::temp_directory_path() / ("cp_loop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    host.mail_directories["alice"] = dir.string();
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_COMMAND && std::strncmp(block->line_ptr, "XLOGIN", 6) == 0) {
            std::snprintf(block->username, sizeof block->username, "alice");
            return 2;
        }
        return 0;
    };
    const std::string got = after_greeting(run_session("XLOGIN\r\nUSER bob\r\nNOOP\r\nQUIT\r\n"));
    std::filesystem::remove_all(dir);
    EXPECT_EQ(got, "+OK Welcome! 0 messages (0 bytes)\r\n+OK - thumbs now twiddling.\r\n" + kClosing);
    EXPECT_NE(std::find(host.events.begin(), host.events.end(), CPEVT_DAEMON_LOGIN), host.events.end());
}

TEST_F(SessionLoop, DroppedConnectionCountsAsAbnormal) {
    EXPECT_EQ(after_greeting(run_session("NOOP\r\n")), "-ERR Please login with USER and PASS first.\r\n");
    EXPECT_EQ(host.stat(2002), 1);
    EXPECT_EQ(host.events.back(), CPEVT_DISCONNECT);
}

// An extension that ends a session before any maildrop was opened leaves every maildrop
// alone: there is nothing of this session to commit.
TEST_F(SessionLoop, EndByExtensionBeforeLoginCommitsNothing) {
    const auto dir = std::filesystem::temp_directory_path() / ("cp_loop_end_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto cache = dir / "CORVANEP.CAC";
    FILE *f = std::fopen(cache.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("kept\n", f);
    std::fclose(f);
    // A directory left from an earlier failed opening (the scan fills it before it can fail).
    std::snprintf(s->mail_directory(), 256, "%s", dir.c_str());
    host.on_event = [](int event, EventBlock *, int) { return event == CPEVT_COMMAND ? 3 : 0; };
    EXPECT_EQ(after_greeting(run_session("NOOP\r\n")), "") << "no closing line";
    EXPECT_TRUE(std::filesystem::exists(cache));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace cp
