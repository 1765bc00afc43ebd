/* Login selectors: the parenthesised list after the user name in USER.
 *
 * Security: the argument is client input; the list is ignored beyond 230 characters and
 * every field is cut to its size.
 */
#pragma once

#include "record/session.h"

namespace cp {

// Splits the USER argument into the login name (stored in username, at most 255 characters)
// and the selectors (added to the session's selector fields). Always 1.
int parse_login_selectors(PopSession &s, char *argument);

} // namespace cp
