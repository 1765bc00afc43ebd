/* APOP: MD5 digest of the greeting timestamp and the user's password.
 */
#pragma once

namespace cp {

// 32 lower-case hex digits of MD5(text) and a NUL into out (at least 33 bytes).
void md5_hex(const char *text, char *out);
// 1 when the digest in `arguments` ("name digest") matches; fills `username` (256 bytes).
int apop_check(const char *arguments, const char *timestamp, char *username);

} // namespace cp
