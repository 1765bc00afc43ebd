/* The PAM source of a build without libpam: every lookup is unavailable, and the host refuses
 * to configure the source at all (user_source_built).
 */
#include "mail_pam.h"

namespace host::mail_detail {
namespace {
constexpr const char *kMissing = "this build of corvane has no PAM support (libpam0g-dev was missing)";
}

bool pam_built() { return false; }

DirectoryResult pam_find(const PamSettings &, std::string_view, UserRecord &, std::string &error) {
    error = kMissing;
    return DirectoryResult::unavailable;
}

DirectoryResult pam_verify(const PamSettings &, const std::string &, const std::string &, std::string &error) {
    error = kMissing;
    return DirectoryResult::unavailable;
}

} // namespace host::mail_detail
