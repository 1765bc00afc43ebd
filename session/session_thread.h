/* The session thread: greeting, command loop and session end of one POP3 connection.
 */
#pragma once

#include "session/session.h"

namespace cp {

// Thread entry; takes ownership of `session` and releases it before returning.
void session_thread(PopSession *session);

} // namespace cp
