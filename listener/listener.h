/* The listener thread: owns the listening sockets, admits or refuses every client, and
 * starts one session thread per admitted client.
 */
#pragma once

namespace cp {

// Starts the listener thread (stack 40960 bytes). False when the thread cannot start.
bool start_listener_thread();

// Test hook: the port the plain listener is bound to once listening (0 before).
int listener_bound_port();

} // namespace cp
