/* The session thread: greeting, command loop and session end of one POP3 connection.
 */
#pragma once

#include "record/session.h"

namespace cp {

// Thread entry; takes ownership of `session` and releases it before returning.
void session_thread(PopSession *session);

// A line over its limit: the attack reply, counter 2009, the peer blacklisted unless its
// connection control entry exempts it, state ABORT.
void refuse_overlong_line(PopSession &s);

} // namespace cp
