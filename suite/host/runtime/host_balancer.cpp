/* [Host] Proxy_Trusted and Proxy_Timeout, read at start-up and handed to the TCP library. */
#include "host_balancer.h"

#include <strings.h>

#include <cstdlib>

#include "host_ini.h"
#include "platform/tcpip_service.h"
#include "host_setting_table.h"

namespace host {

// Settings not present keep the defaults, because `out` is reset first. A key that appears twice
// takes its last value.
bool balancer_config(const std::string &ini, BalancerConfig &out, std::string &error) {
    out = BalancerConfig{};
    for (auto &[key, value] : ini_section_values(ini, "Host")) {
        if (host_key_is(key, host_key("Host", "Proxy_Trusted"))) {
            out.trusted = value;
        } else if (host_key_is(key, host_key("Host", "Proxy_Timeout"))) {
            char *end = nullptr;
            long seconds = std::strtol(value.c_str(), &end, 10);
            // The end pointer rejects trailing text, so "5s" stops at the "s" and fails. An
            // overflowing number comes back from strtol as the largest or smallest long and fails
            // the range check.
            if (value.empty() || *end != '\0' || seconds < 1 || seconds > 60) {
                error = "[Host] Proxy_Timeout '" + value + "' is not a number of seconds from 1 to 60";
                return false;
            }
            out.timeout_seconds = static_cast<int>(seconds);
        }
    }
    return true;
}

bool balancer_apply(const BalancerConfig &config, std::string &error) {
    char reason[256] = "";
    // Only 1 counts as success. `reason` starts as an empty string, so the message is well formed
    // even if nothing is written there.
    if (tcp_set_proxy_trusted(config.trusted.c_str(), config.timeout_seconds, reason, sizeof reason) != 1) {
        error = std::string("[Host] Proxy_Trusted: ") + reason;
        return false;
    }
    return true;
}

} // namespace host
