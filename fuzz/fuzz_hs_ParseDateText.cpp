/* Fuzz target: hs_ParseDateText (RFC 5322 dates through GMime into the HostDate record) and
 * hs_AdjustDate.
 *
 * Input: the date text up to the first NUL. A parsed record must hold a valid date and
 * time, and its fields moved by zone*30 minutes must name the same universal time as GMime's
 * own reading of the text; AdjustDate(date, zone*30) must give that time with zone 0 (for
 * years 1980..2079, the century AdjustDate assumes).
 * Security: date texts come from message headers.
 */
#include <gmime/gmime.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_services.h"
#include "platform/object_types.h"

namespace {

constexpr const char *kTarget = "fuzz_hs_ParseDateText";
using cp::fuzz::check;

int days_in_month(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

struct Universal {
    int year, month, day, hour, minute, second;
};

// GMime's reading of the text, in universal time.
bool reference(const std::string &text, Universal &out) {
    GDateTime *parsed = g_mime_utils_header_decode_date(text.c_str());
    if (!parsed)
        return false;
    GDateTime *utc = g_date_time_to_utc(parsed);
    g_date_time_unref(parsed);
    if (!utc)
        return false;
    out = {g_date_time_get_year(utc), g_date_time_get_month(utc), g_date_time_get_day_of_month(utc),
           g_date_time_get_hour(utc), g_date_time_get_minute(utc), g_date_time_get_second(utc)};
    g_date_time_unref(utc);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host::mail_services_init(cp::fuzz::base_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    const std::string text(input.substr(0, input.find('\0')));

    HostDate date;
    std::memset(&date, 0x5A, sizeof date);
    const int parsed = host::hs_ParseDateText(text.c_str(), &date, 0);
    Universal want{};
    const bool readable = reference(text, want);
    check(parsed == (readable ? 1 : 0), kTarget, "the answer differs from GMime's reading");
    if (!parsed) {
        const HostDate zero{};
        check(std::memcmp(&date, &zero, sizeof date) == 0, kTarget, "a failed parse leaves a record that is not zero");
        host::hs_AdjustDate(&date, 60);
        check(std::memcmp(&date, &zero, sizeof date) == 0, kTarget, "an empty record was moved");
        return 0;
    }

    check(date.year <= 99 && date.month >= 1 && date.month <= 12 && date.hour <= 23 && date.minute <= 59 &&
              date.second <= 60 && date.weekday <= 6,
          kTarget, "a field out of range");
    // The century is not held: the written year is GMime's local year, taken modulo 100.
    check(date.day >= 1 && date.day <= 31, kTarget, "a day out of range");

    // The record holds the year of the century only, and AdjustDate reads it in 1980..2079;
    // outside that window a move across February may land on another calendar.
    if (want.year < 1980 || want.year > 2079)
        return 0;
    HostDate moved = date;
    host::hs_AdjustDate(&moved, date.zone * 30);
    check(moved.zone == 0, kTarget, "moving by the zone does not reach zone 0");
    if (!(moved.year == want.year % 100 && moved.month == want.month && moved.day == want.day &&
          moved.hour == want.hour && moved.minute == want.minute && moved.second == want.second))
        std::fprintf(stderr, "parsed %02u-%02u-%02u %02u:%02u:%02u zone %d; moved %02u-%02u-%02u %02u:%02u:%02u; "
                             "universal %04d-%02d-%02d %02d:%02d:%02d\n",
                     date.year, date.month, date.day, date.hour, date.minute, date.second, date.zone, moved.year,
                     moved.month, moved.day, moved.hour, moved.minute, moved.second, want.year, want.month, want.day,
                     want.hour, want.minute, want.second);
    check(moved.year == want.year % 100 && moved.month == want.month && moved.day == want.day &&
              moved.hour == want.hour && moved.minute == want.minute && moved.second == want.second,
          kTarget, "fields moved by the zone are not the universal time of the text");
    check(moved.day <= days_in_month(want.year, moved.month), kTarget, "a moved day past its month");
    return 0;
}
