// Listing and clearing the short-term blacklist and the account locks for the administrator.
#include "entry/admin_keyed.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "config/config_keyed.h"
#include "admission/blacklist.h"

namespace cp {
namespace {

// The text into the buffer (size from the low half of the size word), cut after its last
// whole line that fits.
int put_listing(const std::string &text, void *buffer, uint64_t size_word) {
    const uint32_t size = static_cast<uint32_t>(size_word);
    if (!buffer || size == 0)
        return CONFIG_BAD_SIZE;
    size_t n = text.size();
    if (n > size - 1) {
        n = text.rfind('\n', size - 2);
        n = n == std::string::npos ? 0 : n + 1;
    }
    std::memcpy(buffer, text.data(), n);
    static_cast<char *>(buffer)[n] = '\0';
    return CONFIG_DONE;
}

} // namespace

int admin_get(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, void *buffer,
              uint64_t size_word) noexcept {
    try {
        if (name && strcasecmp(name, "Config.Blacklist") == 0)
            return put_listing(blacklist_text(), buffer, size_word);
        if (name && strcasecmp(name, "Config.AccountLocks") == 0)
            return put_listing(locked_accounts_text(), buffer, size_word);
    } catch (...) {
        return 0;
    }
    return config_get(a, b, c, name, e, buffer, size_word);
}

int admin_command(intptr_t a, intptr_t b, intptr_t c, const char *command, intptr_t e1, intptr_t e2, intptr_t e3,
                  intptr_t e4, intptr_t e5, intptr_t e6) noexcept {
    if (command && strcasecmp(command, "Config.ClearBlacklist") == 0) {
        (void)blacklist_clear();
        return CONFIG_DONE;
    }
    if (command && strcasecmp(command, "Config.ClearAccountLocks") == 0) {
        (void)locked_accounts_clear();
        return CONFIG_DONE;
    }
    return config_command(a, b, c, command, e1, e2, e3, e4, e5, e6);
}

} // namespace cp
