/* Part of `corvane check`: where a base directory lets clients log in with a plaintext
 * password (USER/PASS, AUTH PLAIN) on a connection without TLS from outside this machine.
 */
#pragma once

#include <string>
#include <vector>

namespace host {

// One line per way in: the plain listener on an address other than loopback while logins
// are not held back until STLS (SSL_Mode without 0x1, no SSL_Certfile or Login_Disabled 0),
// and CORVANEP.ACL entries that allow plaintext logins for addresses other than loopback
// while they are held back. Empty when plaintext passwords can reach the server only over
// loopback or TLS. Reads CORVANE.INI and CORVANEP.ACL; changes nothing.
[[nodiscard]] std::vector<std::string> plaintext_login_warnings(const std::string &base);

} // namespace host
