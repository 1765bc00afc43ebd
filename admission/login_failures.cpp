// The count of failed logins per client address across its sessions.
#include "admission/login_failures.h"

#include <climits>
#include <ctime>
#include <mutex>

#include "config/settings.h"

namespace cp {

// Counts failed logins per address in windows of fixed length and says when the count reaches the
// limit. login_failure_from reads the settings, then runs FailureCounter::add under the one mutex
// that guards both the counter and the clock. Ended windows stay in the map until their address
// fails again or a new address finds the map full.
void FailureCounter::forget_ended(int64_t now, int window) {
    std::erase_if(windows_, [&](const auto &entry) { return now - entry.second.start >= window; });
}

AddressFailure FailureCounter::add(const std::string &address, int64_t now, int limit, int window, bool whitelisted) {
    if (whitelisted || limit <= 0 || window <= 0)
        return {};
    auto found = windows_.find(address);
    if (found == windows_.end()) {
        if (windows_.size() >= max_addresses_)
            forget_ended(now, window);
        if (windows_.size() >= max_addresses_)
            return {};
        found = windows_.emplace(address, Window{now, 0}).first;
    } else if (now - found->second.start >= window) {
        found->second = Window{now, 0}; // the old window has ended: this failure opens a new one
    }
    Window &w = found->second;
    if (w.count < INT_MAX)
        ++w.count;
    // With limit 3 and window 60, failures at 0, 20 and 59 give 1, 2 and 3, the last with limit
    // true; one at 60 starts again at 1. Further failures within the same window keep limit true.
    return {w.count, w.count >= limit};
}

namespace {

int64_t system_now() { return static_cast<int64_t>(std::time(nullptr)); }

struct Failures {
    std::mutex mutex;
    FailureCounter counter{LOGIN_FAILURE_ADDRESSES};
    int64_t (*clock)() = system_now;
};

Failures &failures() {
    static Failures f;
    return f;
}

} // namespace

AddressFailure login_failure_from(const char *address, bool whitelisted) {
    const ServerSettings &cfg = settings();
    Failures &f = failures();
    std::lock_guard lock(f.mutex);
    return f.counter.add(address ? address : "", f.clock(), cfg.address_failure_limit, cfg.address_failure_window,
                         whitelisted);
}

void login_failures_set_clock(int64_t (*now)()) {
    std::lock_guard lock(failures().mutex);
    failures().clock = now ? now : system_now;
}

void login_failures_reset() {
    std::lock_guard lock(failures().mutex);
    // Replaces only the counter; a test clock stays set.
    failures().counter = FailureCounter{LOGIN_FAILURE_ADDRESSES};
}

} // namespace cp
