// read_session_profile: a session's profile file, each line offered to the Event Daemon first.
#include <cstring>
#include <string_view>

#include "config/profile.h"
#include "events/daemon.h"

namespace cp {
namespace {

// CPEVT_PROFILE_LINE with the line in the session's line buffer: -1 skips the line, 1 applies
// the extension's replacement (read within the response buffer), anything else the line.
bool offer_to_daemon(void *context, std::string_view &text) {
    PopSession &session = *static_cast<PopSession *>(context);
    const int answer = daemon_event(session, CPEVT_PROFILE_LINE, 1);
    if (answer == -1)
        return false;
    if (answer == 1)
        text = std::string_view(session.response(), strnlen(session.response(), sizeof session.event_block.response));
    else
        text = std::string_view(session.line, strnlen(session.line, sizeof session.line));
    return true;
}

} // namespace

int read_session_profile(PopSession &session, const char *file_name, uint32_t &flags) {
    const ProfileLineOffer offer{session.line, sizeof session.line, offer_to_daemon, &session};
    return read_profile(file_name, flags, &offer);
}

} // namespace cp
