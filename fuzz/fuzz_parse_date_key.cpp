/* Fuzz target: the scan's date key of a Date: value (parse_date_key).
 *
 * Input: the value up to the first NUL; its first seven bytes also build a well-formed RFC
 * 5322 date whose key must follow the key formula exactly. Any value longer than 128
 * characters, or without a token, gives 0; UBSan sees any overflow.
 * Security: Date: values come from whoever sent the mail.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"

namespace {

constexpr const char *kTarget = "fuzz_parse_date_key";
using cp::fuzz::check;

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void check_well_formed(const uint8_t *b) {
    const int day = 1 + b[0] % 31, month = 1 + b[1] % 12, year = 1990 + b[2] % 100;
    const int hour = b[3] % 24, minute = b[4] % 60, zone_hours = b[5] % 14, zone_minutes = (b[6] % 4) * 15;
    const bool east = b[6] & 0x80;
    char text[80];
    std::snprintf(text, sizeof text, "Tue, %d %s %04d %02d:%02d:%02d %c%02d%02d", day, kMonths[month - 1], year, hour,
                  minute, b[4] % 60, east ? '+' : '-', zone_hours, zone_minutes);
    const int64_t minutes = zone_hours * 60 + zone_minutes;
    const int64_t want = cp::maildrop_detail::date_key_of(year % 100, month, day, hour, minute, east ? -minutes : minutes);
    check(cp::parse_date_key(text) == static_cast<int32_t>(static_cast<uint32_t>(want)), kTarget,
          "a well-formed date does not follow the key formula");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    const std::string text(input.substr(0, input.find('\0')));
    const int32_t key = cp::parse_date_key(text.c_str());
    if (text.size() > 128)
        check(key == 0, kTarget, "a value over 128 characters has a key");
    if (text.find_first_not_of(", \t\r\n") == std::string::npos)
        check(key == 0, kTarget, "a value without a token has a key");
    check(cp::parse_date_key(text.c_str()) == key, kTarget, "the key of a value changed");
    if (size >= 7)
        check_well_formed(data);
    return 0;
}
