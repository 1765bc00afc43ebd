/* The settings of the user sources in CORVANE.INI, read for every subcommand that works with
 * users (serve, deliver, queue, user, check):
 *   [Users]  Sources : file, ldap, pam   (in order; default file)   Cache_Seconds : 60
 *   [LDAP]   URI, Base, Scope, Filter, Address_Filter, Bind_DN, Bind_Password_File,
 *            Auth (bind | compare), StartTLS, TLS_CA_File, Login_Attribute,
 *            Mailbox_Attribute, Mail_Attribute, Timeout, Pool_Size
 *   [PAM]    Service, Minimum_UID
 * (docs/users.md describes each.)
 * Security: the bind password file is read only when it is a regular file (never through a
 * link) that no one but its owner may read or write (0600 or 0400), owned by the reading
 * user; read by root, it must belong to root, with root alone in control of it and of
 * CORVANE.INI (which names it), or belong to the server's user, who can read it anyway.
 */
#pragma once

#include <string>

#include "mail_user_sources.h"

namespace host {

// Reads the three sections of `ini`; the bind password from its file (with the rules above).
// False with `error` naming the setting and what is wrong with it.
[[nodiscard]] bool user_sources_settings(const std::string &ini, UserSourceSettings &out, std::string &error);

// The first line of the bind password file `path` (named by `ini`), with the rules above.
[[nodiscard]] bool read_bind_password(const std::string &path, const std::string &ini, std::string &out,
                                      std::string &error);

// user_sources_settings, then users_configure. False with `error`.
[[nodiscard]] bool configure_user_sources(const std::string &ini, std::string &error);

} // namespace host
