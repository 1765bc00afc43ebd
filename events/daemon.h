/* The module's one road to the host's Event Daemon (the session callback table that
 * extensions call during an event is session/session_callbacks.h).
 *
 * daemon_event runs on the raising thread and blocks until the daemon answers.
 */
#pragma once

#include "corvane/events.h"
#include "record/session.h"

namespace cp {

// Empties `response`, raises `event` with the session's EventBlock (the state is restored
// afterwards, whatever the extension wrote) and maps the answer: events 1 and 2, -3 blacklists
// the peer and gives -2, other negatives -2; events 7 and 8, -3 blacklists and gives -2, other
// negatives unchanged; event 10 unchanged; other events, negatives give -1.
int daemon_event(PopSession &session, int event, int flag);

// read_profile for a session: every line of the file is first offered to the Event Daemon
// (CPEVT_PROFILE_LINE, in the session's line buffer): -1 skips it, 1 applies the extension's
// replacement, anything else the line. 1 when read, 0 when the file cannot be opened.
int read_session_profile(PopSession &session, const char *file_name, uint32_t &flags);

} // namespace cp
