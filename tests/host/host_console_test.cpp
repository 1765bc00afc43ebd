// Console line cleaning: the module's console controls (CR, 0x01, bell) vanish, other
// control characters from client input are neutralised, and texts split at line feeds.
#include <gtest/gtest.h>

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
        {"empty text", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::console_lines(c.text), c.want) << c.what;
}

TEST(ConsoleEmit, TagsEveryLine) {
    testing::internal::CaptureStdout();
    host::console_emit("[session 3]", "User bob, (2) 1 messages, 10 bytes\nsecond\r");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[session 3] User bob, (2) 1 messages, 10 bytes\n[session 3] second\n");
}

TEST(SystemLog, WritesCodeAndText) {
    testing::internal::CaptureStderr();
    host::system_log(9300, 5, "CorvaneP: unable to create console window.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "system: [9300] CorvaneP: unable to create console window.\n");
}

} // namespace
