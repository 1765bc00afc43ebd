/* Names of files and directories as the settings give them. */
#include "suite/tcpip/tcpip_internal.h"

#include <cstring>
#include <strings.h>

#include "platform/baselib.h"

namespace tcpip {

std::string suite_path(const std::string &name) {
    for (const char *prefix : {"base:", "local:"}) {
        const size_t n = std::strlen(prefix);
        if (name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0) {
            char resolved[BASE_PATH_MAX];
            return pth_make_path(resolved, sizeof resolved, prefix, name.c_str() + n);
        }
    }
    return name;
}

} // namespace tcpip
