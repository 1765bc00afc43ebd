/* The pid file of `corvane serve` in its local directory: it names the running process and
 * stays locked (an OFD fcntl lock, see mail_locks.cpp) for the process's whole life, so a
 * second server on the same local directory (and so the same control socket) is refused
 * while a stale file left by a killed one is simply taken over.
 */
#pragma once

#include <string>

namespace host {

// Opens (creating it, mode 0644) and locks `path`, then writes this process's id into it.
// The descriptor is kept open until the process ends. False with `error` naming the other
// server's pid when it is locked, or the system's reason.
[[nodiscard]] bool pidfile_claim(const std::string &path, std::string &error);

} // namespace host
