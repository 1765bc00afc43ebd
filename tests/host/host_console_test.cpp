// Console line cleaning: the module's console controls (CR, 0x01, bell) vanish, other
// control characters from client input are neutralised, and texts split at line feeds.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host_console.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ConsoleLines, CleansAndSplits) {
    struct Case {
        const char *what;
        std::string text;
        Lines want;
    } cases[] = {
        {"admission line ends in CR", "Connection from 1.2.3.4, Mon Jan  1 00:00:00 2024\r",
         {"Connection from 1.2.3.4, Mon Jan  1 00:00:00 2024"}},
        {"0x01 before the line feed", "Connection closed Mon\x01\n", {"Connection closed Mon"}},
        {"bell prints as nothing", "\a***** User bob - Excessive Password Failures.\n",
         {"***** User bob - Excessive Password Failures."}},
        {"several lines", "one\ntwo\n", {"one", "two"}},
        {"no final line feed", "Host 1.2.3.4 added to short-term blacklist",
         {"Host 1.2.3.4 added to short-term blacklist"}},
        {"empty lines left out", "\n\r\n\x01\n", {}},
        {"escape sequence from a user name neutralised", "* User \x1b[31mevil\x1b[0m, failure",
         {"* User ?[31mevil?[0m, failure"}},
        {"DEL neutralised, tab kept", "a\x7f\tb", {"a?\tb"}},
        {"high bytes kept as they are", "caf\xc3\xa9", {"caf\xc3\xa9"}},
        {"raw C1 CSI neutralised", "* User \x9b" "2Jevil, failure", {"* User ?2Jevil, failure"}},
        {"C1 CSI in UTF-8 neutralised", "* User \xc2\x9b" "2Jevil", {"* User ?2Jevil"}},
        {"0x9B inside a UTF-8 letter kept", "\xc4\x9b and \xe9", {"\xc4\x9b and \xe9"}},
        {"an over-long line is cut", std::string(5000, 'a') + "\nnext",
         {std::string(4096, 'a') + " [...]", "next"}},
        {"cut at a character's end", std::string(4095, 'a') + "\xc3\xa9",
         {std::string(4095, 'a') + " [...]"}},
        {"empty text", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::console_lines(c.text), c.want) << c.what;
}

// The UTC time that starts every output line.
const std::regex kTime("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ", std::regex::multiline);

TEST(ConsoleEmit, TimesAndTagsEveryLine) {
    testing::internal::CaptureStdout();
    host::console_emit("[session 3 10.0.0.7]", "User bob, (2) 1 messages, 10 bytes\nsecond\r");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), kTime), std::sregex_iterator()), 2) << out;
    EXPECT_EQ(std::regex_replace(out, kTime, ""),
              "[session 3 10.0.0.7] User bob, (2) 1 messages, 10 bytes\n[session 3 10.0.0.7] second\n");
}

TEST(SystemLog, WritesCodeAndText) {
    testing::internal::CaptureStderr();
    host::system_log(9300, 5, "CorvaneP: unable to create console window.");
    EXPECT_EQ(std::regex_replace(testing::internal::GetCapturedStderr(), kTime, ""),
              "system: [9300] CorvaneP: unable to create console window.\n");
}

TEST(ConsolePriority, ByTheTextOfTheLine) {
    using host::Priority;
    struct Case {
        const char *line;
        Priority want;
    } cases[] = {
        {"* ERROR: unable to mark message read (MSG00001.CNM).", Priority::Error},
        {"WinSock failure - unable to retrieve peer address.", Priority::Error},
        {"CorvaneP: Critical error renaming file 'x'", Priority::Error},
        {"Cannot listen on 127.0.0.1:110: Permission denied", Priority::Error},
        {"Warning: unknown keyword 'Switch' in CORVANE.INI.", Priority::Warning},
        {"***** User bob - Excessive Password Failures.", Priority::Warning},
        {"* User bob, username or password failure (1 of 2)", Priority::Warning},
        {"Buffer overflow attack from 1.2.3.4", Priority::Warning},
        {"Login failure 2 of 10 from 1.2.3.4 within 600 sec.", Priority::Warning},
        {"***** Host 1.2.3.4 - 10 login failures within 600 sec.", Priority::Warning},
        {"Account bob is temporarily locked - refusing login from 1.2.3.4.", Priority::Notice},
        {"Mailbox of bob in use or unavailable - refusing login from 1.2.3.4.", Priority::Notice},
        {"Session limit (100) reached - refusing connection.", Priority::Warning},
        {"Host 1.2.3.4 added to short-term blacklist", Priority::Notice},
        {"Connection refused short-term from 1.2.3.4, Mon Jan  1 00:00:00 2024", Priority::Notice},
        {"Connection from 1.2.3.4 refused because of ACL entry.", Priority::Notice},
        {"Connection from 1.2.3.4, Mon Jan  1 00:00:00 2024", Priority::Info},
        {"User bob, (2) 1 messages, 10 bytes", Priority::Info},
        // A client's text inside a line does not raise it: only where the text stands counts.
        {"User * ERROR, (2) 1 messages, 10 bytes", Priority::Info},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::console_priority(c.line), c.want) << c.line;
}

} // namespace
