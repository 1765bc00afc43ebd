/* Control requests for the administrator's interventions in the running server: ending one
 * session ("kick"), and listing or clearing the short-term blacklist and the account locks.
 * Runs on the host's thread, like ctl_dispatch.
 */
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace host {

// The reply to a "kick", "blacklist" or "locks" request; nullopt for any other command.
//   {"cmd":"kick","session":N}                 ends session N (its connection is shut down)
//   {"cmd":"blacklist"} / {"cmd":"locks"}      the entries
//   {"cmd":"blacklist","clear":true} / locks   empties the list, answers what was removed
[[nodiscard]] std::optional<nlohmann::json> ctl_dispatch_admin(const nlohmann::json &request);

} // namespace host
