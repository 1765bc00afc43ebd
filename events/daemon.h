/* The module's one road to the host's Event Daemon, and the session callback table that
 * extensions call during an event.
 *
 * daemon_event runs on the raising thread and blocks until the daemon answers.
 */
#pragma once

#include "corvane/events.h"
#include "session/session.h"

namespace cp {

// Empties `response`, raises `event` with the session's EventBlock (the state is restored
// afterwards, whatever the extension wrote) and maps the answer: events 1 and 2, -3 blacklists
// the peer and gives -2, other negatives -2; events 7 and 8, -3 blacklists and gives -2, other
// negatives unchanged; event 10 unchanged; other events, negatives give -1.
int daemon_event(PopSession &session, int event, int flag);

// Fills the module's one callback table (at _cpmi_init).
void fill_session_callbacks();
const SessionCallbackTable *session_callbacks();

} // namespace cp
