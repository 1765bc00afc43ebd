/* Login aliases: maps a login name to a local user name through the alias file ("login =
 * local" lines), read afresh at every lookup under module lock 2. The first match wins and
 * the result is not looked up again.
 *
 * Security: the login name is the client's; it is only compared. Lines are read in pieces of
 * at most 255 characters and the mapping is cut to the caller's buffer.
 */
#include "config/aliases.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

#include "config/config_file.h"
#include "config/settings.h"
#include "module/module_state.h"
#include "platform/baselib.h"

namespace cp {
namespace {

constexpr int ALIAS_LINE_CHARS = 255;

} // namespace

std::string alias_file_path() {
    const char *configured = settings().popalias_file;
    if (!configured)
        return config_base_path("POPALIAS.COR");
    return config_setting_path(configured);
}

void resolve_login_alias(char *name, int size) {
    if (!name || size <= 0)
        return;
    const std::string wanted(name, strnlen(name, static_cast<size_t>(size)));
    LockGuard guard(LOCK_ALIASES, SITE_ALIAS_LOOKUP);
    const std::string path = alias_file_path();
    FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!file)
        return;
    char line[ALIAS_LINE_CHARS + 1];
    while (std::fgets(line, sizeof line, file)) {
        trim_trailing_whitespace(line);
        if (line[0] == '\0' || line[0] == '#' || line[0] == ';' || line[0] == '*')
            continue;
        char *equals = std::strchr(line, '=');
        if (!equals)
            continue;
        *equals = '\0';
        trim_trailing_whitespace(line);
        const char *local = equals + 1;
        while (*local && std::isspace(static_cast<unsigned char>(*local)))
            ++local;
        if (strcasecmp(line, wanted.c_str()) == 0) {
            size_t n = std::min(std::strlen(local), static_cast<size_t>(size - 1));
            std::memmove(name, local, n);
            name[n] = '\0';
            break;
        }
    }
    std::fclose(file);
}

} // namespace cp
