// The admission policy's arithmetic: the share of an address by fill level, and the time limit
// before login while the server is nearly full.
#include "admission/admission_policy.h"

namespace cp {

int address_share(int max_sessions, int in_use, int share) {
    const int half = max_sessions / 2;
    if (share <= 0 || in_use < half)
        return INT_MAX;
    const long long free_slots = max_sessions - in_use;
    if (free_slots <= 0)
        return 1; // the session limit refuses first; an address holding none is still "within"
    // share x free / (slots past half), rounded up: the full share at half, 1 at the last slot.
    const long long upper = max_sessions - half;
    const long long scaled = (static_cast<long long>(share) * free_slots + upper - 1) / upper;
    return scaled < 1 ? 1 : static_cast<int>(scaled < share ? scaled : share);
}

bool prelogin_time_is_up(int max_sessions, int in_use, int share, long long age) {
    if (share <= 0 || age <= PRELOGIN_BUSY_SECONDS)
        return false;
    const int free_slots = max_sessions - in_use;
    return free_slots * 10 <= max_sessions;
}

} // namespace cp
