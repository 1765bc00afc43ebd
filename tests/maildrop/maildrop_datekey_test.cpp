// The date key: how Date: values become minute counts that order messages.
#include <gtest/gtest.h>

#include <string>

#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"

namespace cp {
namespace {

// (year - 90) x 535680 + month x 44640 + day x 1440 + hour x 60 + minute + offset
int32_t key(int year, int month, int day, int hour, int minute, int offset) {
    return static_cast<int32_t>(maildrop_detail::date_key_of(year, month, day, hour, minute, offset));
}

TEST(DateKey, Table) {
    struct Case {
        const char *text;
        int32_t want;
    };
    const Case cases[] = {
        {"Tue, 3 Jan 95 10:30:00 +0100", key(95, 1, 3, 10, 30, -60)},
        {"Tue, 3 Jan 1995 10:30:00 +0100", key(95, 1, 3, 10, 30, -60)},
        {"3 Jan 95 10:30 +0100", key(95, 1, 3, 10, 30, -60)},
        {"Tue, 3 Jan 95 10:30:00 EST", key(95, 1, 3, 10, 30, 0)}, // zone names are ignored
        {"Mon, 21 Dec 2026 23:59:59 -0500", key(126, 12, 21, 23, 59, 300)},
        {"21 dec 2026 08:05", key(126, 12, 21, 8, 5, 0)},           // any case
        {"Wed,\t4 Feb 98 1:2 +1401", key(98, 2, 4, 1, 2, 0)},      // +1401 is no zone
        {"4 Feb 98 12:00 +0130", key(98, 2, 4, 12, 0, -90)},
        {"4 Feb 98 12:00 +1400", key(98, 2, 4, 12, 0, -840)},
        {"5 Mar 45 07:00", key(145, 3, 5, 7, 0, 0)},               // below 80: next century
        {"40 5 Jun 99", key(40, 6, 5, 0, 0, 0)},                   // 40 is no day: the year; 99 comes late
        {"123 Jan 1 00:00", key(100, 1, 1, 0, 0, 0)},              // three digits are ignored
        {"Tue", key(100, 0, 0, 0, 0, 0)},
        {"", 0},
        {" , ,\t\r\n", 0},
        {"12:", key(100, 0, 0, 12, 0, 0)},
        {":30", key(100, 0, 0, 0, 0, 0)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_date_key(c.text), c.want) << "date \"" << c.text << "\"";
}

TEST(DateKey, SecondSmallNumberBecomesTheYearOnlyWhileUnset) {
    EXPECT_EQ(parse_date_key("3 7 Jan"), key(7, 1, 3, 0, 0, 0));
    EXPECT_EQ(parse_date_key("3 1996 7 Jan"), key(96, 1, 3, 0, 0, 0));
}

TEST(DateKey, OnlyTenTokensCount) {
    EXPECT_EQ(parse_date_key("a b c d e f g h i 10:30"), key(100, 0, 0, 10, 30, 0));
    EXPECT_EQ(parse_date_key("a b c d e f g h i j 10:30"), key(100, 0, 0, 0, 0, 0));
}

TEST(DateKey, LongAndHostileTexts) {
    std::string exact(128, ' ');
    exact.replace(0, 13, "3 Jan 95 1:00");
    EXPECT_EQ(parse_date_key(exact.c_str()), key(95, 1, 3, 1, 0, 0));
    EXPECT_EQ(parse_date_key((exact + " ").c_str()), 0) << "129 characters";
    // Huge numbers neither overflow nor crash.
    EXPECT_NO_FATAL_FAILURE(parse_date_key("99999999999999999999:99999999999999999999 +99999999999999"));
    EXPECT_EQ(parse_date_key("3 Jan 99999999999995"), key(95, 1, 3, 0, 0, 0));
    const char binary[] = "\x01\xff\x80 Jan\x7f 3";
    EXPECT_NO_FATAL_FAILURE(parse_date_key(binary));
    EXPECT_EQ(parse_date_key(nullptr), 0);
}

TEST(DateKey, SinceKeyUsesTheZoneByte) {
    HostDate d{};
    d.year = 95;
    d.month = 1;
    d.day = 3;
    d.hour = 10;
    d.minute = 30;
    d.zone = -2; // written +0100, stored negated in half hours
    EXPECT_EQ(static_cast<int32_t>(maildrop_detail::since_key(d)), parse_date_key("3 Jan 95 10:30 +0100"));
}

} // namespace
} // namespace cp
