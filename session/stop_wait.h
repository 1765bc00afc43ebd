/* A bounded wait on the calling thread that the module's shut-down cuts short, for pauses a
 * session takes on purpose (the delay before a failed login is answered). No module lock is
 * involved: a waiting thread holds nothing another one needs.
 *
 * Thread-safe (a mutex and condition variable of their own).
 */
#pragma once

#include "platform/tcpip.h"

namespace cp {

// Blocks the calling thread for `seconds` (at most LOGIN_FAILURE_DELAY_MAX; 0 or less: not at
// all). True when the time passed, false when the module began to shut down first (then at once).
bool wait_unless_stopping(int seconds);
// The same for a session: the wait ends early, too, once `conn` is shut down (the host ends
// every session before it shuts the module down, and `ctl kick` ends one).
bool wait_unless_stopping(int seconds, TcpConn *conn);
// Wakes every waiter and makes later waits return at once (shut-down).
void stop_waits();
// Lets waits wait again (module start).
void resume_waits();

} // namespace cp
