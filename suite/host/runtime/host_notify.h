/* Readiness and stopping, told to the service manager (systemd's sd_notify, through
 * libsystemd): a no-op when the server was not started by one (NOTIFY_SOCKET unset).
 */
#pragma once

#include <string>

namespace host {

// The server is serving: READY=1 with `status` as the status line a manager shows.
void notify_ready(const std::string &status);
// The server has begun to shut down.
void notify_stopping();

} // namespace host
