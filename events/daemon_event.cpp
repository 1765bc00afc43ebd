// daemon_event: hands a session's EventBlock to the host's Event Daemon and maps its answer.
#include "events/daemon.h"

#include "admission/blacklist.h"
#include "module/module_state.h"

namespace cp {

int daemon_event(PopSession &session, int event, int flag) {
    EventBlock &block = session.event_block;
    block.response[0] = '\0';
    const int32_t state = block.state;
    int answer = 0;
    if (host().RaiseEvent)
        answer = host().RaiseEvent(HOST_EVENT_CLASS_POP3, event, &block, flag);
    block.state = state; // extensions read the state, they never change it
    block.response[sizeof block.response - 1] = '\0';

    if (answer >= 0)
        return answer;
    switch (event) {
    case CPEVT_CONNECT:
    case CPEVT_ADMIT:
        if (answer == -3)
            blacklist_add(session);
        return -2;
    case CPEVT_COMMAND:
    case CPEVT_UNKNOWN_COMMAND:
        if (answer == -3) {
            blacklist_add(session);
            return -2;
        }
        return answer;
    case CPEVT_SCAN_FILE:
        return answer;
    default:
        return -1;
    }
}

} // namespace cp
