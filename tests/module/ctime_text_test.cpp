// The module's ctime text against the C library's ctime_r in universal time: days around
// leap years and century rules, times before 1970, the largest year that fits, and beyond.
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "module/ctime_text.h"

namespace {

std::string library_text(time_t t) {
    char text[64];
    return ctime_r(&t, text) ? std::string(text) : std::string("?\n");
}

class CtimeText : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1); // the module's time zone (module_init sets it)
        tzset();
    }
};

TEST_F(CtimeText, SaysWhatCtimeSaysInUniversalTime) {
    const time_t cases[] = {
        0,            // Thu Jan  1 00:00:00 1970
        -1,           // the second before
        86399,        86400,
        951782400,    // 2000-02-29: a leap day of a century divisible by 400
        951868800,    // 2000-03-01
        4107542400,   // 2100-03-01: 2100 has no leap day
        1798836619,   // Sat Jan  2 22:50:19 2027
        2147483647,   // the end of 32-bit time
        -2208988800,  // 1900-01-01
        -62135596800, // 0001-01-01
        253402300799, // 9999-12-31 23:59:59, the last second whose text fits
    };
    for (time_t t : cases) {
        char text[cp::CTIME_TEXT_SIZE];
        cp::ctime_text(t, text);
        EXPECT_EQ(text, library_text(t)) << "time " << t;
    }
}

TEST_F(CtimeText, EveryDayOfFiveCenturiesAtAnOddSecond) {
    // One time per day from 1800 to 2300, each at another second of the day.
    for (long long day = -62091; day < 120529; ++day) {
        const time_t t = static_cast<time_t>(day * 86400 + (day * 7919) % 86400);
        char text[cp::CTIME_TEXT_SIZE];
        cp::ctime_text(t, text);
        ASSERT_EQ(text, library_text(t)) << "time " << t;
    }
}

TEST_F(CtimeText, AYearTooLongForTheTextIsAQuestionMark) {
    char text[cp::CTIME_TEXT_SIZE];
    cp::ctime_text(253402300800, text); // 10000-01-01
    EXPECT_STREQ(text, "?\n");
}

} // namespace
