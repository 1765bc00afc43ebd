/* Local delivery into a maildrop.
 */
#include "mail_services.h"

namespace host {
bool deliver_message(const std::string &, FILE *, std::string &, std::string &e) { e = "not implemented"; return false; }
bool deliver_text(const std::string &, const std::string &, std::string &, std::string &e) { e = "not implemented"; return false; }
} // namespace host
