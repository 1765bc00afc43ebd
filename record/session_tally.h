/* What one session did, for its summary line and the host's monitoring: counted by the
 * session's own thread in its own record, so counting takes no lock.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace cp {

constexpr int SESSION_COMMAND_KINDS = 18; // the command table's entries (session_thread.cpp)

struct SessionTally {
    std::chrono::steady_clock::time_point started{}; // when the session thread took the connection
    int pending_mechanism = 0;         // CV_LOGIN_* of a proof accepted, its answer not yet sent
    int end_hint = 0;                  // CV_END_* a path that knows better than the connection sets
    char user[64]{};                   // the last user whose maildrop this session opened
    uint32_t messages_retrieved = 0;   // complete RETR transfers
    uint32_t messages_deleted = 0;     // messages removed at the update
    uint64_t bytes_retrieved = 0;      // octets of those messages, as LIST counts them
    uint16_t commands[SESSION_COMMAND_KINDS]{}; // per command number, saturating
};

} // namespace cp
