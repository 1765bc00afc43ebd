/* The system's accounts as a source of users: an account is found through the name service
 * (getpwnam), its password checked by PAM with the configured service name, and its maildrop
 * is MAIL/<account>. Accounts below Minimum_UID (root, system accounts) are never users.
 * Both calls block; the password check runs on the caller's OffThread.
 * Security: the password reaches PAM through the conversation only; PAM's messages are not
 * shown to the client.
 */
#pragma once

#include <string>
#include <string_view>

#include "mail_internal.h"
#include "mail_ldap.h"
#include "mail_user_sources.h"

namespace host::mail_detail {

// Whether this build has PAM (libpam was there).
[[nodiscard]] bool pam_built();

// ok with `out` (source pam, name and mailbox the account's name); no for a name that is no
// account, or one below Minimum_UID; unavailable when the name service failed.
[[nodiscard]] DirectoryResult pam_find(const PamSettings &settings, std::string_view name, UserRecord &out,
                                       std::string &error);
// pam_authenticate, then pam_acct_mgmt (an expired or locked account fails): ok, no, or
// unavailable when PAM could not decide (its modules' own trouble).
[[nodiscard]] DirectoryResult pam_verify(const PamSettings &settings, const std::string &name,
                                         const std::string &password, std::string &error);

} // namespace host::mail_detail
