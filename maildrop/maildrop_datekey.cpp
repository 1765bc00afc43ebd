/* The date key: a Date: header value as a minute count on a calendar of twelve 31-day
 * months counted from 1990. It orders dates; it is not an exact time.
 * Security: Date: values are message content; any bytes parse, nothing is stored past the
 * 128-character limit, and no arithmetic overflows.
 */
#include <cstring>
#include <strings.h>

#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"

namespace cp {
namespace {

constexpr int64_t YEAR_MINUTES = 535680; // 12 x 31 x 1440
constexpr int64_t MONTH_MINUTES = 44640; // 31 x 1440
constexpr int MAX_DATE_TEXT = 128;
constexpr int MAX_TOKENS = 10;

const char *const MONTHS[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                "jul", "aug", "sep", "oct", "nov", "dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the leading digits of `p` (at most 9 are kept, so the value cannot overflow);
// `count` receives how many digits there were.
int64_t leading_number(const char *p, int &count) {
    int64_t value = 0;
    count = 0;
    while (is_digit(p[count])) {
        if (count < 9)
            value = value * 10 + (p[count] - '0');
        count++;
    }
    return value;
}

struct DateParts {
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, offset = 0;
    bool day_seen = false;
};

// "hh:mm[:ss]": each part, as far as it reads as a number, replaces hour and minute.
void take_time(const char *token, DateParts &d) {
    int64_t *fields[2] = {&d.hour, &d.minute};
    const char *p = token;
    for (int i = 0; i < 2; i++) {
        int digits;
        int64_t v = leading_number(p, digits);
        if (digits == 0)
            return;
        *fields[i] = v;
        p += digits;
        if (*p != ':')
            return;
        p++;
    }
}

void take_token(const char *token, DateParts &d) {
    if (std::strchr(token, ':')) {
        take_time(token, d);
        return;
    }
    if (token[0] == '+' || token[0] == '-') {
        int digits;
        int64_t n = leading_number(token + 1, digits);
        if (digits > 0 && digits < 10 && n < 1401) {
            int64_t minutes = (n / 100) * 60 + n % 100;
            d.offset = token[0] == '+' ? -minutes : minutes;
        }
        return;
    }
    if (std::strlen(token) >= 3) {
        for (int m = 0; m < 12; m++) {
            if (::strncasecmp(token, MONTHS[m], 3) == 0) {
                d.month = m + 1;
                break;
            }
        }
    }
    if (!is_digit(token[0]))
        return;
    int digits;
    int64_t n = leading_number(token, digits);
    if (digits >= 4) {
        // Only the last two digits matter: recompute them from the digit run itself.
        d.year = (token[digits - 2] - '0') * 10 + (token[digits - 1] - '0');
    } else if (digits <= 2) {
        if (n >= 1 && n <= 31 && !d.day_seen) {
            d.day = n;
            d.day_seen = true;
        } else if (d.year == 0) {
            d.year = n;
        }
    }
}

} // namespace

int64_t maildrop_detail::date_key_of(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                     int64_t offset) {
    if (year < 80)
        year += 100;
    return (year - 90) * YEAR_MINUTES + month * MONTH_MINUTES + day * 1440 + hour * 60 + minute + offset;
}

int32_t parse_date_key(const char *text) {
    if (!text)
        return 0;
    size_t length = ::strnlen(text, MAX_DATE_TEXT + 1);
    if (length > static_cast<size_t>(MAX_DATE_TEXT))
        return 0;
    char copy[MAX_DATE_TEXT + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';

    DateParts d;
    int tokens = 0;
    char *save = nullptr;
    for (char *token = ::strtok_r(copy, ", \t\r\n", &save); token && tokens < MAX_TOKENS;
         token = ::strtok_r(nullptr, ", \t\r\n", &save)) {
        tokens++;
        take_token(token, d);
    }
    if (tokens == 0)
        return 0;
    int64_t key = maildrop_detail::date_key_of(d.year, d.month, d.day, d.hour, d.minute, d.offset);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(key)));
}

} // namespace cp
