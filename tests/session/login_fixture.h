// What the login tests share (USER/PASS and AUTH PLAIN): the refusal texts, a password check
// that counts its calls and knows alice/secret only, dotted addresses as the TCP library
// reads them, an alias file in force, and what a third failed login leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/settings.h"
#include "admission/blacklist.h"
#include "module/statistics.h"
#include "platform/tcpip.h"
#include "tests/session/session_fixture.h"

namespace cp::test {

inline constexpr const char *kInvalid = "-ERR Username or password is invalid or incorrect.\r\n";
inline constexpr const char *kTooMany = "-ERR Too many login failures - try again later.\r\n";

inline int g_verify_calls = 0;
inline int counting_verify(const char *user, int, char *text, int mode) {
    ++g_verify_calls;
    return mode == 1 && std::string(user) == "alice" && std::string(text) == "secret";
}

inline uint32_t ip(const char *text) {
    uint32_t a = 0;
    EXPECT_EQ(tcp_string_to_ipv4(text, &a), 1);
    return a;
}

// Writes `text` as the alias file `name` in the test's temporary directory and makes it the
// one in force; gives its path.
inline std::string use_alias_file(const std::string &name, const char *text) {
    const std::string path = ::testing::TempDir() + name;
    FILE *f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        std::fputs(text, f);
        EXPECT_EQ(std::fclose(f), 0) << path;
    }
    settings_set_text(settings().popalias_file, path.c_str());
    return path;
}

// After the third failed login as alice from 10.1.2.3: the session aborted, both failure
// counters, the console's alarm line, the peer blacklisted and the local account locked.
inline void expect_alice_locked_out(FakeHost &host, const PopSession &s) {
    EXPECT_EQ(s.state(), STATE_ABORT);
    EXPECT_EQ(host.stat(STAT_PASSWORD_FAILURES), 2);
    EXPECT_EQ(host.stat(STAT_MULTIPLE_PASSWORD_FAILURES), 1);
    EXPECT_NE(host.printed().find("\a***** User alice - Excessive Password Failures.\n"), std::string::npos);
    EXPECT_EQ(blacklist_contains(ip("10.1.2.3")), 1);
    EXPECT_EQ(account_is_locked("alice"), 1);
}

} // namespace cp::test
