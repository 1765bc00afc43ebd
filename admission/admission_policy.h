/* The admission policy: how the session slots are shared among client addresses, and how long
 * a session may take to log in. One place decides; the listener and the session thread only
 * ask. Pure functions of the numbers given, so that every fill level can be tested.
 *
 * While at most half of the slots are in use, an address may open as many sessions as it likes,
 * so a busy office behind one NAT address, or a balancer that sends no PROXY header, is
 * served. Past half, an address may hold only its share, which starts at
 * Max_Sessions_Per_Address and shrinks in step with the free slots down to 1, so that near the
 * end only addresses holding no session get in. While the server is nearly full, a session that
 * has not logged in within PRELOGIN_BUSY_SECONDS is ended at its next command. A share of 0
 * turns all of this off; whitelisted addresses (ACL flag 4) are exempt.
 */
#pragma once

#include <climits>

namespace cp {

// Seconds a session may stay before login while the server is nearly full.
constexpr int PRELOGIN_BUSY_SECONDS = 10;

// Sessions an address may hold when `in_use` slots of `max_sessions` are taken (the new
// session not counted) and `share` is Max_Sessions_Per_Address: INT_MAX for no limit (share 0
// or less, or at most half of the slots in use), else at least 1.
[[nodiscard]] int address_share(int max_sessions, int in_use, int share);

// True when a session `age` seconds old that has not logged in must end now: the share is on,
// the server is nearly full (no more than a tenth of the slots free) and the age is past
// PRELOGIN_BUSY_SECONDS.
[[nodiscard]] bool prelogin_time_is_up(int max_sessions, int in_use, int share, long long age);

} // namespace cp
