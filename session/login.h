/* The steps of a login that USER/PASS and AUTH share, so that every way of logging in is
 * refused, judged and counted the same way.
 *
 * All run on the session's thread and reply through session_reply.h.
 * Security: names and passwords are client input; a password is wiped once judged.
 */
#pragma once

#include "record/session.h"

namespace cp {

// False where plaintext logins are disabled: STLS offered (ssl_mode 0x1), Login_Disabled set,
// the connection not secured and its connection control entry without ACL_ALLOW_PLAINTEXT.
// USER, AUTH PLAIN and the USER and SASL lines of CAPA follow it.
bool plaintext_login_allowed(PopSession &s);

// Takes `name` (login selectors allowed; the function may write into it) as the session's
// user name, resolves its alias and checks the account lock. False after the lock refusal,
// which ends the session (state ABORT).
[[nodiscard]] bool take_login_name(PopSession &s, char *name);

// Judges `password` for the session's user name with the host, as PASS does: the empty
// password rule, the failure count with its blacklist and account lock, the login event and
// OPEN_MAILDROP on success (no reply then: the welcome line answers). Wipes `password`.
// `mechanism` (CV_LOGIN_*, platform/session_report.h) names the way of logging in for the
// host's monitoring.
void judge_password(PopSession &s, char *password, int mechanism);

} // namespace cp
