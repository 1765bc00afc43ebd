/* The listener thread: owns the listening sockets, admits or refuses every client, and
 * gives each admitted client a session thread of its own: one that ended its last session
 * and waits for the next (module/ready_threads.h), or a new one.
 */
#pragma once

namespace cp {

// Starts the listener thread (stack 40960 bytes). False when the thread cannot start.
bool start_listener_thread();

// Test hook: the port the plain listener is bound to once listening (0 before).
int listener_bound_port();

} // namespace cp
