/* Inside the certificate library: the request for a certification authority. */
#pragma once

#include <functional>
#include <string>

namespace certui {

// A host name, a wildcard name or an address: letters, digits, '.', '-', '*', ':'.
[[nodiscard]] bool valid_server_name(const std::string &name);

// Writes a new private key to key_path (mode 0600) and a signed request for `name` (with it
// as the subject alternative name) to request_path. False when a step fails; a file that was
// not completed is not left behind.
[[nodiscard]] bool create_request(const std::string &key_path, const std::string &request_path,
                                  const std::string &name);

} // namespace certui
