/* Dates: RFC 5322 texts into the HostDate record (fields as written, zone negated in half
 * hours), conversion to universal time with AdjustDate, and the Date header line.
 */
#include <cstring>
#include <regex>

#include "hostmail_fixture.h"
#include "platform/object_types.h"

namespace hostmail_test {
namespace {

using host::hs_AdjustDate;
using host::hs_MakeDateHeader;
using host::hs_ParseDateText;

class Dates : public MailBase {};

// Puts all eight fields into one line, so that a single comparison covers the record and a failure
// prints both dates readably. The year keeps only two digits.
std::string show(const HostDate &d) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "yy=%02u %02u-%02u %02u:%02u:%02u wd=%u zone=%d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second, d.weekday, d.zone);
    return buf;
}

// Builds a record as the tests expect it, without range checks, so invalid ones can be made too.
// The zone counts half hours with the sign turned: +0100 is -2 and -0800 is 16. Weekdays run from
// 1 for Monday to 6 for Saturday in the cases here.
HostDate make(int yy, int mo, int dd, int hh, int mi, int ss, int wd, int zone) {
    HostDate d{};
    d.year = static_cast<uint8_t>(yy);
    d.month = static_cast<uint8_t>(mo);
    d.day = static_cast<uint8_t>(dd);
    d.hour = static_cast<uint8_t>(hh);
    d.minute = static_cast<uint8_t>(mi);
    d.second = static_cast<uint8_t>(ss);
    d.weekday = static_cast<uint8_t>(wd);
    d.zone = static_cast<int8_t>(zone);
    return d;
}

// The weekday is filled in even when the text has none: 3 Jan 1995 gives 2, Tuesday. Missing times
// become midnight and a missing zone 0. Named zones count like numeric ones, so EST, five hours
// behind, is 10.
TEST_F(Dates, ParseTable) {
    struct Case {
        const char *text;
        HostDate want;
    } cases[] = {
        {"Tue, 3 Jan 95 10:30:00 +0100", make(95, 1, 3, 10, 30, 0, 2, -2)},
        {"3 Jan 1995 10:30 +0100", make(95, 1, 3, 10, 30, 0, 2, -2)},
        {"Mon, 21 Dec 2026 23:59:59 -0800", make(26, 12, 21, 23, 59, 59, 1, 16)},
        {"Tue, 3 Jan 1995 10:30:00 EST", make(95, 1, 3, 10, 30, 0, 2, 10)},
        {"Sat, 31 Dec 2050 12:00:00 GMT", make(50, 12, 31, 12, 0, 0, 6, 0)},
        {"Fri, 01 Nov 2024 08:00:00 +0530", make(24, 11, 1, 8, 0, 0, 5, -11)},
        // +0545 is not whole half hours: zone -11 and the fields 15 minutes earlier.
        {"21 Dec 2026 10:00 +0545", make(26, 12, 21, 9, 45, 0, 1, -11)},
        {"1 Jan 2026", make(26, 1, 1, 0, 0, 0, 4, 0)},
        {"Thu, 29 Feb 2024 23:00:00 -0200", make(24, 2, 29, 23, 0, 0, 4, 4)},
        {"Tue, 3 Jan 95 10:30:00 +1400", make(95, 1, 3, 10, 30, 0, 2, -28)},
        {"3 Jan 95 10:30 PDT", make(95, 1, 3, 10, 30, 0, 2, 14)},
        // Forms a user may type after SINCE=.
        {"1-Jan-2026", make(26, 1, 1, 0, 0, 0, 4, 0)},
        {"Jan 1 2026", make(26, 1, 1, 0, 0, 0, 4, 0)},
        {"1 Jan 2026 10:00", make(26, 1, 1, 10, 0, 0, 4, 0)},
    };
    for (const auto &c : cases) {
        HostDate got;
        // The record starts with junk in every byte, so a field the parser forgets to set shows up
        // in the comparison.
        std::memset(&got, 0x55, sizeof got);
        ASSERT_EQ(hs_ParseDateText(c.text, &got, 0), 1) << c.text;
        EXPECT_EQ(show(got), show(c.want)) << c.text;
    }
}

TEST_F(Dates, NotADate) {
    const char *texts[] = {"", "garbage", "12:00", "Fri, 30 Feb 2024 10:00 +0000", "1 Jan 2026 25:00 +0000"};
    for (const char *t : texts) {
        HostDate got;
        std::memset(&got, 0x55, sizeof got);
        EXPECT_EQ(hs_ParseDateText(t, &got, 0), 0) << t;
        // A refused text must also clear the record, so the caller never sees half of a date. The
        // 30th of February and hour 25 are refused, not carried over into the next month or day.
        EXPECT_EQ(show(got), show(HostDate{})) << t;
    }
    EXPECT_EQ(hs_ParseDateText(nullptr, nullptr, 0), 0);
}

TEST_F(Dates, ZoneTimesThirtyTurnsTheRecordIntoUniversalTime) {
    struct Case {
        const char *text;
        HostDate want; // universal time
    } cases[] = {
        {"Tue, 3 Jan 95 10:30:00 +0100", make(95, 1, 3, 9, 30, 0, 2, 0)},
        {"Mon, 21 Dec 2026 23:59:59 -0800", make(26, 12, 22, 7, 59, 59, 2, 0)},
        {"Thu, 31 Dec 2026 23:30:00 -0100", make(27, 1, 1, 0, 30, 0, 5, 0)},
        {"Sat, 1 Jan 2000 00:30:00 +0100", make(99, 12, 31, 23, 30, 0, 5, 0)},
        {"Thu, 29 Feb 2024 23:00:00 -0200", make(24, 3, 1, 1, 0, 0, 5, 0)},
        {"Wed, 1 Mar 2023 01:00:00 +0200", make(23, 2, 28, 23, 0, 0, 2, 0)},
        {"21 Dec 2026 10:00 +0545", make(26, 12, 21, 4, 15, 0, 1, 0)},
        {"Sat, 31 Dec 2050 12:00:00 GMT", make(50, 12, 31, 12, 0, 0, 6, 0)},
    };
    for (const auto &c : cases) {
        HostDate d{};
        ASSERT_EQ(hs_ParseDateText(c.text, &d, 0), 1) << c.text;
        // The zone in half hours times 30 is the number of minutes to add. For +0100 that is -60,
        // so 10:30 becomes 9:30. For +0545 the parser has already gone back to 9:45 with zone -11,
        // and -330 minutes give 4:15. The zone ends at 0.
        hs_AdjustDate(&d, d.zone * 30);
        EXPECT_EQ(show(d), show(c.want)) << c.text;
    }
}

TEST_F(Dates, AdjustMovesAcrossMonthsAndLeavesInvalidRecordsAlone) {
    HostDate d = make(24, 2, 28, 12, 0, 0, 3, 0);
    hs_AdjustDate(&d, 24 * 60);
    // Moving the clock by 1440 minutes lowers the zone by 48 half hours, so the record still names
    // the same moment. The way back restores both.
    EXPECT_EQ(show(d), show(make(24, 2, 29, 12, 0, 0, 4, -48)));
    hs_AdjustDate(&d, -24 * 60);
    EXPECT_EQ(show(d), show(make(24, 2, 28, 12, 0, 0, 3, 0)));
    hs_AdjustDate(&d, 15); // less than half an hour: the zone stays
    EXPECT_EQ(show(d), show(make(24, 2, 28, 12, 15, 0, 3, 0)));

    // A record that holds no date, all zeros or with fields out of range, must come back
    // unchanged, and a null pointer is accepted.
    HostDate zero{};
    hs_AdjustDate(&zero, 600);
    EXPECT_EQ(show(zero), show(HostDate{}));
    HostDate bad = make(26, 13, 40, 30, 70, 0, 9, 0);
    HostDate before = bad;
    hs_AdjustDate(&bad, 60);
    EXPECT_EQ(show(bad), show(before));
    hs_AdjustDate(nullptr, 60);
}

TEST_F(Dates, DateHeaderIsUniversalTimeInRfc5322Form) {
    char buf[64];
    ASSERT_EQ(hs_MakeDateHeader(buf, sizeof buf), 1);
    std::regex form("Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\+0000");
    EXPECT_TRUE(std::regex_match(buf, form)) << buf;
    HostDate d{};
    // The parser reads back what the header function wrote; the offset skips the six characters of
    // "Date: ".
    ASSERT_EQ(hs_ParseDateText(buf + 6, &d, 0), 1) << buf;
    EXPECT_EQ(d.zone, 0);

    // The header is 37 characters long, so with the terminator 38 bytes are just enough.
    char exact[38];
    EXPECT_EQ(hs_MakeDateHeader(exact, sizeof exact), 1);
    EXPECT_EQ(std::strlen(exact), 37u);
    char tight[37];
    std::memset(tight, '#', sizeof tight);
    // One byte less gives failure and an empty string, not a header cut short.
    EXPECT_EQ(hs_MakeDateHeader(tight, sizeof tight), 0);
    EXPECT_EQ(tight[0], '\0');
    EXPECT_EQ(hs_MakeDateHeader(nullptr, 10), 0);
}

} // namespace
} // namespace hostmail_test
