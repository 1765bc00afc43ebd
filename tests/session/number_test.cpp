// parse_message_number reads numbers as atoi does, and never overflows.
#include <gtest/gtest.h>

#include <climits>

#include "session/commands.h"

namespace cp {
namespace {

// Runs parse_message_number over a table of texts and compares each result, covering leading
// blanks, signs, trailing text and values too large for an int.
TEST(MessageNumber, ReadsLikeAtoi) {
    struct Case {
        const char *text;
        int want;
    };
    // Text without leading digits gives 0, which no message has as its number. Both ends clamp to
    // the same magnitude, so the lowest result is -INT_MAX, not INT_MIN.
    const Case cases[] = {
        {"1", 1},           {"42", 42},          {"  7", 7},           {"\t 7", 7},      {"+3", 3},
        {"-3", -3},         {"12abc", 12},       {"3 4", 3},           {"", 0},          {"abc", 0},
        {"x1", 0},          {"+", 0},            {"-", 0},             {"- 1", 0},       {"0", 0},
        {"007", 7},         {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", -INT_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_message_number(c.text), c.want) << "\"" << c.text << "\"";
}

} // namespace
} // namespace cp
