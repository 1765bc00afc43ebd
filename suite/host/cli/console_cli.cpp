// `corvane console`: asks the running server for a fresh one-time login URL of its web console.
#include <cstdio>

#include "host_commands.h"
#include "host_control.h"

namespace host {

int run_console(const std::string &base) {
    nlohmann::json reply;
    std::string error;
    if (!control_request(base + "/corvane.ctl", {{"cmd", "console-login"}}, reply, error))
        return fail(error);
    if (!reply.value("ok", false))
        return fail(reply.value("error", std::string("request failed")));
    std::printf("%s\n", reply.value("url", std::string()).c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace host
