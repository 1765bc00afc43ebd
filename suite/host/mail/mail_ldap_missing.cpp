/* The directory client of a build without OpenLDAP's client library: every lookup is
 * unavailable (so no name is ever called unknown for it), and the host refuses to configure
 * the source at all (user_source_built).
 */
#include "mail_ldap.h"

namespace host::mail_detail {
namespace {
constexpr const char *kMissing = "this build of corvane has no LDAP support (libldap-dev was missing)";
}

bool ldap_built() { return false; }

std::string ldap_filter_with(std::string_view, std::string_view) { return "(!(objectClass=*))"; }
bool ldap_stored_password_matches(std::string_view, const std::string &) { return false; }

LdapDirectory::LdapDirectory(LdapSettings settings) : settings_(std::move(settings)) {}
LdapDirectory::~LdapDirectory() = default;

DirectoryResult LdapDirectory::find(std::string_view, bool, UserRecord &, std::string &error) {
    error = kMissing;
    return DirectoryResult::unavailable;
}

DirectoryResult LdapDirectory::verify(const UserRecord &, const std::string &, std::string &error) {
    error = kMissing;
    return DirectoryResult::unavailable;
}

bool LdapDirectory::check(std::vector<DirectoryStep> &steps) {
    steps.push_back({false, kMissing});
    return false;
}

} // namespace host::mail_detail
