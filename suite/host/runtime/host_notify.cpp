/* sd_notify messages for a Type=notify unit (host_notify.h). */
#include "host_notify.h"

#include <systemd/sd-daemon.h>

namespace host {

void notify_ready(const std::string &status) {
    std::string message = "READY=1\nSTATUS=" + status;
    (void)sd_notify(0, message.c_str());
}

void notify_stopping() { (void)sd_notify(0, "STOPPING=1"); }

} // namespace host
