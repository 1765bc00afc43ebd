/* The end of a session as monitoring sees it: the login answers and the summary line.
 *
 * The summary line follows the close line on the session's console item (and so the general
 * log), in one key=value form that log shippers and filters can rely on:
 *
 *   Session summary: user=alice client=192.0.2.7 tls=yes retrieved=2 bytes=5120 deleted=2
 *   commands=RETR:2,DELE:2,STAT:1 seconds=3 end=quit
 *
 * (one line). Values never hold blanks: a user name's bytes outside [A-Za-z0-9._@+-] are written
 * as %XX, a missing user is "-". `end` is quit, timeout, dropped, kicked, refused, extension or
 * tls_failed; `commands` lists the five most used (ties in table order), "-" for none.
 * The same figures go to the host as records (platform/session_report.h).
 * All run on the session's thread.
 */
#pragma once

#include <cstddef>

#include "record/session.h"

namespace cp {

// Notes a command of number `command` (its position in the command table).
inline void tally_command(PopSession &s, int command) {
    if (command >= 0 && command < SESSION_COMMAND_KINDS && s.tally.commands[command] != UINT16_MAX)
        s.tally.commands[command]++;
}

// The name of command number `command` ("RETR"); "" outside the table (session_thread.cpp).
const char *session_command_name(int command);

// Tells the host how a login was answered (CV_LOGIN_* mechanism and result).
void report_login(PopSession &s, int mechanism, int result);

// Why the session is ending (CV_END_*), from its state, the hint a path left and what the
// TCP library saw of the connection. Call before the connection is closed.
[[nodiscard]] int session_end_reason(PopSession &s);

// The summary line into `out` (`size` bytes; cut to fit), with `end` a CV_END_*. For tests.
void format_session_summary(const PopSession &s, int end, char *out, size_t size);

// Logs the summary line and sends the session's record to the host. Call once, after the
// close line and before the connection is closed.
void session_summary(PopSession &s, int end);

} // namespace cp
