/* The short-term blacklist of misbehaving client addresses and the login-failure lockout of
 * user names. Both live in memory only and start empty.
 *
 * Thread-safe: the blacklist is guarded by module lock 5, the lockout list by lock 6.
 */
#pragma once

#include <cstdint>
#include <string>

#include "platform/tcpip.h"
#include "record/session.h"

namespace cp {

constexpr int BLACKLIST_MAX_ENTRIES = 10000;

// Puts the session's peer on the blacklist (when enabled and not full); logs it. An IPv6
// client is listed by its /64 (client_key.h).
void blacklist_add(PopSession &session);
// 1 when the IPv4 address (network order) is listed. Takes lock 5; the listener holds it
// itself while it refuses (blacklist_contains_locked).
int blacklist_contains(uint32_t address);
int blacklist_contains_locked(uint32_t address);
// The same for a client key of either family (client_key).
int blacklist_contains(const TcpAddress &key);
int blacklist_contains_locked(const TcpAddress &key);
// Removes entries older than blacklist_seconds.
void blacklist_expire();
// 1 when `name` is locked now (case-insensitive); expired entries are dropped on the way.
int account_is_locked(const char *name);
// 1 when a lock was recorded, 0 when the name was already locked.
int lock_account(const char *name);
// For the administrator: one line per entry, oldest first, "ADDRESS SECONDS_LEFT" (an IPv6
// entry as its /64, "2001:db8:1:2::/64") for the
// blacklist and "NAME SECONDS_LEFT" for the account locks (entries past their time that no
// sweep removed yet show 0).
[[nodiscard]] std::string blacklist_text();
[[nodiscard]] std::string locked_accounts_text();
// Empties the blacklist (rows 2006 follows) or the account locks; returns how many went.
int blacklist_clear();
int locked_accounts_clear();
// Empties both lists and the failure counts per address (tests).
void abuse_lists_reset();
// Test hook: the clock the lists use (seconds); null restores time().
void abuse_lists_set_clock(int64_t (*now)());

} // namespace cp
