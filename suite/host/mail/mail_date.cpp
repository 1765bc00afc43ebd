/* Dates: the Date header line in universal time, RFC 5322 date parsing (through GMime) into
 * the 8-byte HostDate record, and moving a HostDate by minutes.
 *
 * HostDate convention: the fields hold the date and time as written, and `zone` is the written
 * offset from universal time in 30-minute units, negated (+0100 gives -2, -0500 gives 10), so
 * that fields + zone*30 minutes is universal time and AdjustDate(date, zone*30) turns the
 * record into universal time with zone 0. An offset that is not a whole number of half hours
 * (+0545) is rounded toward zero in `zone` and the fields are moved by the rest (15 minutes),
 * so the universal time stays exact.
 * Security: date texts come from message headers and login names; any bytes are taken.
 */
#include <gmime/gmime.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "mail_internal.h"
#include "mail_services.h"
#include "platform/object_types.h"

namespace host {
using namespace mail_detail;

namespace {

const char *const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The century of a two-digit year, as the module reads it: below 80 is 20xx.
int64_t full_year(unsigned yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

} // namespace

int hs_MakeDateHeader(char *buffer, int size) noexcept {
    if (!buffer || size < 1)
        return 0;
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    if (!gmtime_r(&now, &tm)) {
        buffer[0] = '\0';
        return 0;
    }
    // Names written out, not strftime's %a/%b: the header must not follow the locale.
    char text[64];
    int n = std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d +0000",
                          kWeekdays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (n < 0 || n >= size) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
    return 1;
}

int hs_ParseDateText(const char *text, void *date, int) noexcept {
    if (!date)
        return 0;
    HostDate out {};
    std::memcpy(date, &out, sizeof out);
    if (!text || !*text)
        return 0;
    GDateTime *parsed = g_mime_utils_header_decode_date(text);
    if (!parsed)
        return 0;
    // Offset in minutes east of universal time; whole half hours go into `zone`, the rest
    // moves the fields (see the file's header comment).
    int64_t offset = g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_MINUTE;
    int64_t units = offset / 30, rest = offset % 30;
    GDateTime *local = rest ? g_date_time_add_minutes(parsed, -static_cast<int>(rest)) : g_date_time_ref(parsed);
    g_date_time_unref(parsed);
    if (!local)
        return 0;
    out.year = static_cast<uint8_t>(g_date_time_get_year(local) % 100);
    out.month = static_cast<uint8_t>(g_date_time_get_month(local));
    out.day = static_cast<uint8_t>(g_date_time_get_day_of_month(local));
    out.hour = static_cast<uint8_t>(g_date_time_get_hour(local));
    out.minute = static_cast<uint8_t>(g_date_time_get_minute(local));
    out.second = static_cast<uint8_t>(g_date_time_get_second(local));
    out.weekday = static_cast<uint8_t>(g_date_time_get_day_of_week(local) % 7); // 7 = Sunday
    out.zone = static_cast<int8_t>(-units); // |offset| is below 100 hours: fits
    g_date_time_unref(local);
    std::memcpy(date, &out, sizeof out);
    return 1;
}

void hs_AdjustDate(void *date, int minutes) noexcept {
    if (!date)
        return;
    HostDate d;
    std::memcpy(&d, date, sizeof d);
    // A record that holds no valid date (a failed parse leaves zeros) is left as it is.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 ||
        d.year > 99)
        return;
    int64_t days = days_from_civil(full_year(d.year), d.month, d.day);
    int64_t total = days * 1440 + d.hour * 60 + d.minute + minutes;
    int64_t new_days = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
    int64_t in_day = total - new_days * 1440;
    int64_t y;
    unsigned m, day;
    civil_from_days(new_days, y, m, day);
    d.year = static_cast<uint8_t>(((y % 100) + 100) % 100);
    d.month = static_cast<uint8_t>(m);
    d.day = static_cast<uint8_t>(day);
    d.hour = static_cast<uint8_t>(in_day / 60);
    d.minute = static_cast<uint8_t>(in_day % 60);
    // The weekday follows the days moved (the record's century is not known, so it is not
    // recomputed from the date).
    if (d.weekday <= 6)
        d.weekday = static_cast<uint8_t>((((d.weekday + (new_days - days)) % 7) + 7) % 7);
    // The moved half hours come out of the zone: the record names the same moment, now
    // written in another zone (zone 0 after AdjustDate(date, zone*30): universal time).
    int64_t zone = static_cast<int64_t>(d.zone) - minutes / 30;
    d.zone = static_cast<int8_t>(zone < -128 ? -128 : zone > 127 ? 127 : zone);
    std::memcpy(date, &d, sizeof d);
}

} // namespace host
