/* The end of a session: every way out of the session thread goes through session_finish,
 * which runs the steps of that way in their fixed order and releases the record.
 */
#pragma once

#include "record/session.h"

namespace cp {

// How a session ends. Each way has its own list of steps (session_end.cpp); they share the
// steps themselves.
enum class SessionEnding {
    Finished,        // the command loop ended (QUIT, an extension, a failure, an abort)
    DirectTlsFailed, // the handshake on the direct TLS port failed: no POP3 text was sent
    Paused,          // the server is paused: the refusal, no greeting
};

// The closing that precedes the end of a session that quit or that an extension ended:
// counter 2002 - 1, the maildrop given back, then "+OK ... Server closing down." (not for
// END_BY_EXTENSION; a failed write changes nothing). The maildrop is free before the
// closing line leaves: a client that saw +OK to QUIT may log in again at once (RFC 1939
// section 6), and its new session must find the maildrop released.
void session_closing(PopSession &s);

// Runs the steps of `how`, closes the connection, gives back the session's slot and console
// item and deletes `s`; `s` must not be used afterwards.
void session_finish(PopSession &s, SessionEnding how);

// Commits the session's deletions and read marks, only where this session opened a maildrop:
// without one there is nothing to commit, and mail_directory may be empty or name a maildrop
// whose grant was given back, so a commit would touch files the session does not hold.
void commit_if_open(PopSession &s);

} // namespace cp
