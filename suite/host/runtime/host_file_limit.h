/* The open-file limit of `serve`. Every session holds its connection and its maildrop's lock
 * file, and briefly a message file, so a server of many sessions needs more than the soft
 * limit of 1024 a login shell or a unit usually starts with: serve raises its soft limit to
 * the hard one (no privilege needed; the hard limit is the administrator's) and says how many
 * files it may open, warning when that is short of what [Host] Max_Sessions can take.
 */
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Open files one session may hold at once (connection, maildrop lock, a message file), and
// what the server holds besides its sessions (listeners, logs, control socket, libraries).
inline constexpr int64_t kFilesPerSession = 3;
inline constexpr int64_t kFilesBesideSessions = 64;

// Files a server of `max_sessions` sessions may need at once.
[[nodiscard]] constexpr int64_t files_needed(int max_sessions) {
    return kFilesPerSession * max_sessions + kFilesBesideSessions;
}

// The warning for `max_sessions` under a soft limit of `limit` files; "" when they fit.
[[nodiscard]] std::string open_file_shortfall(int max_sessions, int64_t limit);

// The soft RLIMIT_NOFILE in force; -1 when unlimited or not known.
[[nodiscard]] int64_t open_file_limit();

// Raises the soft RLIMIT_NOFILE to the hard limit. Returns the console line that says the
// limit now in force (and what it was raised from); `shortfall` gets open_file_shortfall.
[[nodiscard]] std::string raise_open_file_limit(int max_sessions, std::string &shortfall);

} // namespace host
