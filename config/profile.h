/* POP3 profile files (POP3.PRO): reading them into profile flags, and the two written forms.
 *
 * Security: any bytes parse; lines are bounded (1023 characters, 8191 with a session).
 */
#pragma once

#include <cstdint>
#include <cstdio>

namespace cp {

struct PopSession;

// Applies the file's lines to `flags`. With a session, every line is first offered to the
// Event Daemon (CPEVT_PROFILE_LINE). 1 when read, 0 when the file cannot be opened.
int read_profile(PopSession *session, const char *file_name, uint32_t &flags);

// The five-line forms: the settings saver's ("Mark read: %c") and the General page's
// ("Mark read : %c"). Return false when a write fails.
bool write_profile_saver_form(FILE *file, uint32_t flags);
bool write_profile_page_form(FILE *file, uint32_t flags);

} // namespace cp
