// The state word of _cpmi_state and the reporting paths (console, general log file).
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/settings.h"
#include "entry/lifecycle.h"
#include "module/log.h"
#include "module/log_format.h"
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

// The listener reopens its sockets after every disable (with the settings of that moment),
// also after one that an enable undid before the listener looked: each is counted.
TEST_F(StateWord, EveryDisableOfAnEnabledServerIsCounted) {
    struct Step {
        uint32_t command;
        uint32_t counted; // disables added by it
    };
    const Step steps[] = {
        {0x2, 1}, // disable
        {0x1, 0}, // enable at once
        {0x1, 0}, // enable again: nothing
        {0x4, 1}, // invert: disabled
        {0x2, 0}, // disable a disabled server: nothing new
        {0x4, 0}, // invert: enabled
        {0x3, 1}, // set then clear enabled in one call
    };
    for (const Step &step : steps) {
        const uint32_t before = module().disables;
        (void)module_state_word(1, step.command);
        EXPECT_EQ(module().disables - before, step.counted) << std::hex << step.command;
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

TEST_F(GeneralLog, ControlCharactersStayOnTheConsole) {
    log_message(0, "Connection from %s, %s\r", "10.0.0.1", "Tue Dec 22 16:00:00 2026\n");
    log_message(0, "Host %s added to short-term blacklist", "10.0.0.2");
    log_message(0, "Connection from %s rejected by Event Daemon, %s\x01\n", "10.0.0.3", "now");
    log_message(0, "\a***** User %s - Excessive Password Failures.\n", "bob");
    EXPECT_EQ(contents(), "Connection from 10.0.0.1, Tue Dec 22 16:00:00 2026\n"
                          "Host 10.0.0.2 added to short-term blacklist"
                          "Connection from 10.0.0.3 rejected by Event Daemon, now\n"
                          "\a***** User bob - Excessive Password Failures.\n")
        << "the module's own texts lose only CR and 0x01";
    ASSERT_EQ(host.prints.size(), 4u);
    EXPECT_EQ(host.prints[0].text, "Connection from 10.0.0.1, Tue Dec 22 16:00:00 2026\n\r");
    EXPECT_EQ(host.prints[3].text, "\a***** User bob - Excessive Password Failures.\n");
}

// Text a client chose (a user name) reaches the file with its control bytes shown as "?",
// as on the console: no terminal escape survives to rewrite what an administrator reads.
TEST_F(GeneralLog, ClientControlBytesAreShownAsQuestionMarks) {
    struct Case {
        const char *name;
        const char *want;
    };
    const Case cases[] = {
        {"\x1b]0;owned\x07\x1b[2J", "?]0;owned?[2J"},
        {"bob\x1b[1A\x1b[2K", "bob?[1A?[2K"},
        {"a\x7f\x08\x0b\x0c\x1f" "z", "a?????z"},
        {"tab\tand \xc3\xa9", "tab\tand \xc3\xa9"},
        {"cr\rsoh\x01" "bel\a", "crsohbel"},
        {"csi\x9b" "2J raw", "csi?2J raw"},
        {"csi\xc2\x9b" "2J in UTF-8", "csi?2J in UTF-8"},
        {"nel\xc2\x85 and \x85", "nel? and ?"},
        {"e with caron \xc4\x9b, Latin-1 \xe9", "e with caron \xc4\x9b, Latin-1 \xe9"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(path);
        host.prints.clear();
        log_message(0, "User %s rejected\n", c.name);
        EXPECT_EQ(contents(), std::string("User ") + c.want + " rejected\n") << "name " << c.name;
        // The console gets the same cleaned name (its own controls it interprets itself).
        ASSERT_EQ(host.prints.size(), 1u);
        EXPECT_EQ(host.prints[0].text, std::string("User ") + c.want + " rejected\n") << "name " << c.name;
        host.prints.clear();
        console_print(0, "\a* User %s, username or password failure (%d of %d)", c.name, 1, 3);
        ASSERT_EQ(host.prints.size(), 1u);
        EXPECT_EQ(host.prints[0].text, std::string("\a* User ") + c.want + ", username or password failure (1 of 3)")
            << "name " << c.name;
    }
    // Within the module's alarm line the bell stays; the client's bell does not.
    std::filesystem::remove(path);
    log_message(0, "\a***** User %s - Excessive Password Failures.\n", "eve\a\x9b");
    EXPECT_EQ(contents(), "\a***** User eve? - Excessive Password Failures.\n");
}

// The formatting keeps printf's meaning for every conversion the module uses, and more.
TEST(ReportFormat, ConversionsAsPrintf) {
    auto format = [](const char *f, ...) {
        char buffer[64];
        va_list args;
        va_start(args, f);
        format_report(buffer, sizeof buffer, f, args);
        va_end(args);
        return std::string(buffer);
    };
    EXPECT_EQ(format("%d sec. %s\x01\n", 12, "now"), "12 sec. now\x01\n");
    EXPECT_EQ(format("(%.5s)", "abcdefgh"), "(abcde)");
    EXPECT_EQ(format("[%5s|%-4s]", "ab", "c"), "[   ab|c   ]");
    EXPECT_EQ(format("%X %x %u %ld %lld %zu", 255u, 16u, 7u, -3L, 1LL << 40, size_t{9}), "FF 10 7 -3 1099511627776 9");
    EXPECT_EQ(format("%*d|%.*s|%%|%c", 4, 7, 2, "xyz", 'q'), "   7|xy|%|q");
    EXPECT_EQ(format("%5.1f %s", 2.25, static_cast<const char *>(nullptr)), "  2.2 (null)");
    EXPECT_EQ(format("%s", std::string(100, 'a').c_str()), std::string(63, 'a')) << "cut at the buffer";
    EXPECT_EQ(format("(%.3s)", "a\x1b" "bc"), "(a?b)") << "the precision counts the client's bytes";
    EXPECT_EQ(format("User %s failed\n", "bob\n12:00 [main] forged"), "User bob?12:00 [main] forged failed\n")
        << "a line feed inside a client's text cannot start a log line";
    EXPECT_EQ(format("at %s", "Sat Jan  2 18:00:00 2027\n"), "at Sat Jan  2 18:00:00 2027\n") << "a ctime text ends a line";
}

TEST_F(GeneralLog, NoLogFileMeansConsoleOnly) {
    settings_set_text(settings().logfile, "");
    log_message(0, "hello\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(host.printed(), "hello\n");
}

// A log file that cannot be written is said on the console when it begins (once, not for
// every line), and again when the file is written again.
TEST_F(GeneralLog, UnwritableFileIsReportedOnceAndItsRecovery) {
    const std::string missing = (dir / "no-such-dir" / "GENERAL.LOG").string();
    settings_set_text(settings().logfile, missing.c_str());
    log_message(0, "first\n");
    log_message(0, "second\n");
    const std::string want = "Cannot write the log file " + missing + ": No such file or directory; its lines reach "
                             "the console only.\n";
    ASSERT_EQ(host.prints.size(), 3u) << host.printed();
    EXPECT_EQ(host.prints[0].text, "first\n");
    EXPECT_EQ(host.prints[1].text, want);
    EXPECT_EQ(host.prints[2].text, "second\n") << "told once, not for every line";
    std::filesystem::create_directories(dir / "no-such-dir");
    host.prints.clear();
    log_message(0, "third\n");
    ASSERT_EQ(host.prints.size(), 2u) << host.printed();
    EXPECT_EQ(host.prints[1].text, "The log file " + missing + " is written again.\n");
    std::ifstream in(missing, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "third\n") << "the report is not in the file";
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
