// The ctime text in universal time from the day count: the civil calendar of days since
// 1970-01-01 (proleptic Gregorian), no table of the C library's.
#include "module/ctime_text.h"

#include <cstdint>
#include <cstdio>

namespace cp {
namespace {

constexpr const char *kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
    int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// Year, month and day of `days` since 1970-01-01, in eras of 400 years (146097 days).
Civil civil_from_days(int64_t days) {
    days += 719468; // from 0000-03-01
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;                                // [0, 146096]
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // [0, 399]
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
    const int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11], March first
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

} // namespace

void ctime_text(time_t t, char *out) {
    const int64_t seconds = static_cast<int64_t>(t);
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    const Civil c = civil_from_days(days);
    const int weekday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    const int n = std::snprintf(out, CTIME_TEXT_SIZE, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", kDays[weekday],
                                kMonths[c.month - 1], c.day, static_cast<int>(rest / 3600),
                                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                                static_cast<long long>(c.year));
    if (n < 0 || n >= CTIME_TEXT_SIZE)
        std::snprintf(out, CTIME_TEXT_SIZE, "?\n");
}

} // namespace cp
