/* Serving behind a TCP load balancer: the [Host] settings that name the balancers whose
 * PROXY header is believed ("Proxy_Trusted : 127.0.0.1, 10.0.0.0/8"; none by default) and
 * how long a header may take ("Proxy_Timeout : 3", seconds), handed to the TCP library.
 */
#pragma once

#include <string>

namespace host {

struct BalancerConfig {
    std::string trusted; // as configured; empty: no balancer trusted
    int timeout_seconds = 3;
};

// Reads [Host] Proxy_Trusted and Proxy_Timeout from `ini`. False with `error` for a time-out
// that is not a whole number of seconds from 1 to 60.
[[nodiscard]] bool balancer_config(const std::string &ini, BalancerConfig &out, std::string &error);

// Hands the configuration to the TCP library. False with `error` naming the bad entry.
[[nodiscard]] bool balancer_apply(const BalancerConfig &config, std::string &error);

} // namespace host
