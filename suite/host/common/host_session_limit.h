/* [Host] Max_Sessions: how many POP3 sessions the module runs at once (100 unless a site needs
 * more). Read at start-up and at every reload; the module asks for it at every connection
 * (GetHostValue HOST_VALUE_MAX_SESSIONS), so a change holds from the next connection on.
 * A lower limit ends no session that is running: new clients wait until enough have ended.
 */
#pragma once

#include <string>

namespace host {

// Reads [Host] Max_Sessions from `ini` into `out`: the last line counts, the table's default
// without one. False with `error` naming the value and the accepted range when the value is no
// whole number within it (`out` is then left alone).
[[nodiscard]] bool session_limit_config(const std::string &ini, int &out, std::string &error);

// The limit handed to the module; any thread may read it while the host's thread sets it.
void session_limit_set(int limit);
[[nodiscard]] int session_limit();

} // namespace host
