/* The listening socket of the host's HTTP servers (the web console, the metrics endpoint):
 * bound to one numeric address, so that a server listens exactly where it was configured.
 */
#pragma once

#include <string>

namespace host {

// A listening TCP socket (close-on-exec) on `address` (numeric IPv4 or IPv6) and `port`; -1
// with `error` ("WHAT: cannot listen on ADDRESS port PORT: reason"). The caller owns the socket.
[[nodiscard]] int http_listen(const std::string &what, const std::string &address, int port, std::string &error);

// The port a listening socket is bound to (for port 0: the one the system chose); 0 on error.
[[nodiscard]] int http_bound_port(int fd);

} // namespace host
