// Weak stand-ins for the module's reporting and Event Daemon calls used by the configuration
// code; the module's own definitions take their place wherever they are linked.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "events/daemon.h"
#include "module/log.h"
#include "module/module_state.h"

namespace cp {

__attribute__((weak)) int console_print(cv_object window, const char *format, ...) {
    char text[2052];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const HostObjectInterface *objects = host_objects();
    if (!objects || !objects->ObjectCommand)
        return 0;
    return objects->ObjectCommand(window, "Print", text, std::strlen(text) + 1, 0, 0, 0);
}

__attribute__((weak)) int daemon_event(PopSession &session, int event, int flag) {
    session.event_block.response[0] = '\0';
    if (!host().RaiseEvent)
        return 0;
    int answer = host().RaiseEvent(0, event, &session.event_block, flag);
    return answer < 0 ? -1 : answer;
}

} // namespace cp
