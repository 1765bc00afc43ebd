// What the login tests share (USER/PASS and AUTH PLAIN): the refusal texts, a password check
// that counts its calls and knows alice/secret only, and dotted addresses as the TCP library
// reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/tcpip.h"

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

} // namespace cp::test
