/* APOP: MD5 digest of the greeting timestamp and the user's password.
 */
#pragma once

#include <cstddef>

namespace cp {

// Writes the greeting's timestamp "<tick.random@host_name>" into out (cut to `size`): no two
// calls in one process give the same text, and the random part is drawn from the kernel's
// cryptographic generator. Thread-safe; does not block.
void make_apop_timestamp(char *out, size_t size, const char *host_name);

// 32 lower-case hex digits of MD5(text) and a NUL into out (at least 33 bytes).
void md5_hex(const char *text, char *out);
// 1 when the digest in `arguments` ("name digest") matches; fills `username` (256 bytes).
int apop_check(const char *arguments, const char *timestamp, char *username);

} // namespace cp
