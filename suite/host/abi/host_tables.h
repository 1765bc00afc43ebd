/* The two service tables the host hands to the module: every slot the module calls is
 * filled; reserved slots stay null. Built once, before _cpmi_init; they live for the process.
 */
#pragma once

#include "platform/host_interface.h"

namespace host {

// The filled tables (static storage); `objects` and `config_cookie` are set.
[[nodiscard]] const HostInterface *tables_build();

} // namespace host
