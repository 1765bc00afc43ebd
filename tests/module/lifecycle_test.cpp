// The state word of _cpmi_state and the reporting paths (console, general log file).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/settings.h"
#include "module/lifecycle.h"
#include "module/log.h"
#include "module/module_state.h"
#include "tests/support/fake_host.h"

namespace cp {
namespace {

// Checks the state word against the module's globals, then checks what one message looks like on
// the console and in the general log file. StateWord puts the server in an enabled, unpaused, idle
// state, sends commands through module_state_word and reads the result back with a (0, 0) call.
// GeneralLog points the logfile setting at a scratch file, logs through log_message and compares
// the file with the prints FakeHost recorded. Both work on process-wide module state and settings,
// so what a test changes has to be put back for the next one.
class StateWord : public ::testing::Test {
  protected:
    void SetUp() override {
        module().server_enabled = 1;
        module().server_paused = 0;
        module().active_sessions = 0;
    }
    test::FakeHost host;
};

// In these words 0x01 stands for enabled and 0x02 for disabled, 0x80 for running and 0x40 for
// paused, and 0x10000 for no active sessions. Pausing 0x10081 therefore swaps 0x80 for 0x40 and
// gives 0x10041.
TEST_F(StateWord, Transitions) {
    struct Case {
        uint32_t command;
        uint32_t returned; // the word before the call
        uint32_t after;    // the word a following (0, 0) returns
    };
    const Case cases[] = {
        {0x40, 0x10081, 0x10041},  // pause
        {0x104, 0x10081, 0x10042}, // invert both: disabled and paused
        {0x3, 0x10081, 0x10082},   // set then clear enabled: disabled
        {0x0, 0x10081, 0x10081},   // no bits: unchanged, but SetPause is still sent
    };
    for (const auto &c : cases) {
        // The previous case leaves the server paused or disabled, and each expected word assumes
        // the starting state.
        SetUp();
        host.commands.clear();
        EXPECT_EQ(module_state_word(1, c.command), c.returned) << std::hex << c.command;
        EXPECT_EQ(module_state_word(0, 0), c.after) << std::hex << c.command;
        // Checked after both calls: the first sends SetPause once even with no bits set, and the
        // (0, 0) read adds nothing.
        EXPECT_EQ(host.commands, std::vector<std::string>{"SetPause"});
    }
}

TEST_F(StateWord, BusyServerIsNotIdle) {
    module().active_sessions = 2;
    EXPECT_EQ(module_state_word(0, 0), 0x81u);
}

class GeneralLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("cp-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "GENERAL.LOG").string();
        settings_set_text(settings().logfile, path.c_str());
    }
    void TearDown() override {
        settings_set_text(settings().logfile, nullptr);
        std::filesystem::remove_all(dir);
    }
    std::string contents() {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    test::FakeHost host;
    std::filesystem::path dir;
    std::string path;
};

// The file drops the carriage return and the 0x01 byte but keeps newlines, while the console text
// keeps its final CR. The second message has no newline, so the third follows it on the same line:
// messages are appended exactly as given.
TEST_F(GeneralLog, ControlCharactersStayOnTheConsole) {
    log_message(0, "Connection from %s, %s\r", "10.0.0.1", "Tue Dec 22 16:00:00 2026\n");
    log_message(0, "Host %s added to short-term blacklist", "10.0.0.2");
    log_message(0, "Connection from %s rejected by Event Daemon, %s\x01\n", "10.0.0.3", "now");
    EXPECT_EQ(contents(), "Connection from 10.0.0.1, Tue Dec 22 16:00:00 2026\n"
                          "Host 10.0.0.2 added to short-term blacklist"
                          "Connection from 10.0.0.3 rejected by Event Daemon, now\n");
    ASSERT_EQ(host.prints.size(), 3u);
    EXPECT_EQ(host.prints[0].text, "Connection from 10.0.0.1, Tue Dec 22 16:00:00 2026\n\r");
}

// Text a client chose (a user name) reaches the file with its control bytes shown as "?",
// as on the console: no terminal escape survives to rewrite what an administrator reads.
TEST_F(GeneralLog, ClientControlBytesAreShownAsQuestionMarks) {
    struct Case {
        const char *name;
        const char *want;
    };
    // Escape, DEL, backspace, VT, FF and 0x1f each become one "?", while CR, 0x01 and BEL vanish.
    // In the first name the BEL before the second escape leaves no mark, hence a single "?" there.
    // Tab and bytes above 0x7f pass unchanged.
    const Case cases[] = {
        {"\x1b]0;owned\x07\x1b[2J", "?]0;owned?[2J"},
        {"bob\x1b[1A\x1b[2K", "bob?[1A?[2K"},
        {"a\x7f\x08\x0b\x0c\x1f" "z", "a?????z"},
        {"tab\tand \xc3\xa9", "tab\tand \xc3\xa9"},
        {"cr\rsoh\x01" "bel\a", "crsohbel"},
    };
    for (const auto &c : cases) {
        // Logging appends, so without this the file would still hold the lines of earlier cases.
        std::filesystem::remove(path);
        log_message(0, "User %s rejected\n", c.name);
        EXPECT_EQ(contents(), std::string("User ") + c.want + " rejected\n") << "name " << c.name;
    }
}

TEST_F(GeneralLog, NoLogFileMeansConsoleOnly) {
    settings_set_text(settings().logfile, "");
    log_message(0, "hello\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(host.printed(), "hello\n");
}

// console_print hands window 0 to the host as it is, whereas log_message replaces it with
// module().console, here 0x55.
TEST_F(GeneralLog, ConsolePrintPassesWindowZeroOn) {
    module().console = 0x55;
    console_print(0, "x");
    log_message(0, "y");
    ASSERT_EQ(host.prints.size(), 2u);
    EXPECT_EQ(host.prints[0].window, 0u);
    EXPECT_EQ(host.prints[1].window, 0x55u);
    module().console = 0;
}

// 5000 characters go in and 2047 reach the file.
TEST_F(GeneralLog, OverlongTextIsCutNotOverrun) {
    std::string big(5000, 'a');
    log_message(0, "%s", big.c_str());
    EXPECT_EQ(contents().size(), 2047u);
}

} // namespace
} // namespace cp
