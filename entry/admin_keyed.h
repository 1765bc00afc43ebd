/* The administrator's view of the abuse lists through the keyed interface: entries 6 and 10
 * of the class descriptor answer these names first and pass every other name on to the
 * settings' handlers (config/config_keyed.h).
 *   get "Config.Blacklist"          the short-term blacklist, "ADDRESS SECONDS_LEFT" lines
 *   get "Config.AccountLocks"       the account locks, "NAME SECONDS_LEFT" lines
 *   command "Config.ClearBlacklist"     empties the blacklist
 *   command "Config.ClearAccountLocks"  empties the account locks
 * A listing cut to the buffer ends at a whole line. Run on the host's thread.
 */
#pragma once

#include <cstdint>

namespace cp {

int admin_get(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, void *buffer,
              uint64_t size_word) noexcept;
int admin_command(intptr_t a, intptr_t b, intptr_t c, const char *command, intptr_t e1, intptr_t e2, intptr_t e3,
                  intptr_t e4, intptr_t e5, intptr_t e6) noexcept;

} // namespace cp
