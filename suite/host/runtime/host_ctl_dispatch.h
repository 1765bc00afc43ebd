/* The server side of the control interface: answers one decoded request by calling the
 * module's entry points and the registered class's keyed handlers. Runs on the host's
 * thread (the thread that initialised the module).
 */
#pragma once

#include <nlohmann/json.hpp>

#include "host_module_loader.h"

namespace host {

[[nodiscard]] nlohmann::json ctl_dispatch(const nlohmann::json &request, const LoadedModule &module);

// "Config.<key>" (a key already starting with "Config." is kept as given).
[[nodiscard]] std::string config_name(const std::string &key);
// True for the keyed settings whose values are 32-bit integers.
[[nodiscard]] bool config_is_integer(const std::string &key);
// A short reading of a keyed-interface result code.
[[nodiscard]] std::string config_code_text(int code);

} // namespace host
