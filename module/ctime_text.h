/* The ctime text of a time ("Sat Jan  2 22:50:19 2027\n") in universal time, the module's
 * time zone, made without the C library's time-zone lock that ctime_r takes on every call
 * (every session writes it several times).
 */
#pragma once

#include <ctime>

namespace cp {

constexpr int CTIME_TEXT_SIZE = 26;

// Writes the text, ending in a line feed as ctime's does, to `out` (CTIME_TEXT_SIZE bytes);
// "?\n" when the text would not fit (a year after 9999, where ctime_r fails). Thread-safe.
void ctime_text(time_t t, char *out);

} // namespace cp
