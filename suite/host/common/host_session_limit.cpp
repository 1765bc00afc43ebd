/* [Host] Max_Sessions (host_session_limit.h). */
#include "host_session_limit.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "host_ini.h"
#include "host_setting_table.h"

namespace host {
namespace {

// Parses the session limit and holds the value in force. session_limit_config only reports what
// the file says; the running limit changes when a caller passes the result to session_limit_set,
// so parsing a bad value leaves it as it was.
constexpr const HostSettingRow &kRow = host_key("Host", "Max_Sessions");

int default_limit() { return std::atoi(std::string(kRow.default_value).c_str()); }

std::atomic<int> g_limit{default_limit()};

} // namespace

bool session_limit_config(const std::string &ini, int &out, std::string &error) {
    int limit = default_limit();
    for (auto &[key, value] : ini_section_values(ini, "Host")) {
        if (!host_key_is(key, kRow))
            continue;
        char *end = nullptr;
        errno = 0;
        const long long n = std::strtoll(value.c_str(), &end, 10);
        // For "100x" end stops at the x, and overflow shows in errno. The range check also makes
        // the later cast to int lossless.
        if (value.empty() || *end != '\0' || errno != 0 || n < kRow.low || n > kRow.high) {
            error = "[Host] Max_Sessions '" + value + "' is not a number of sessions from " + std::to_string(kRow.low) +
                    " to " + std::to_string(kRow.high);
            return false;
        }
        limit = static_cast<int>(n);
    }
    out = limit;
    return true;
}

void session_limit_set(int limit) { g_limit.store(limit); }

int session_limit() { return g_limit.load(); }

} // namespace host
