/* Start-up of the host mail services and creation of a new base-directory layout.
 */
#include "mail_internal.h"
#include "mail_services.h"

namespace host {
namespace mail_detail {
static std::string g_base;
const std::string &base_dir() { return g_base; }
} // namespace mail_detail

void mail_services_init(const char *base_dir) { mail_detail::g_base = base_dir ? base_dir : ""; }

bool mail_layout_init(const std::string &, std::string &error) { error = "not implemented"; return false; }
} // namespace host
