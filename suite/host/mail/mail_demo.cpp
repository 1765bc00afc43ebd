/* Sample messages for the demo user.
 */
#include "mail_services.h"

namespace host {
bool demo_populate(const std::string &, std::string &e) { e = "not implemented"; return false; }
} // namespace host
