// The shut-down-aware wait of session threads.
#include "module/stop_wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/settings.h"

namespace cp {
namespace {

// One mutex and flag shared by all waiters, so a single stop wakes them together.
struct StopWait {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
};

StopWait &stop_wait() {
    static StopWait w;
    return w;
}

} // namespace

bool wait_unless_stopping(int seconds) {
    if (seconds <= 0)
        return true;
    StopWait &w = stop_wait();
    std::unique_lock lock(w.mutex);
    // Longer requests are cut to LOGIN_FAILURE_DELAY_MAX.
    const auto length = std::chrono::seconds(std::min<int>(seconds, LOGIN_FAILURE_DELAY_MAX));
    // The predicate is tested before sleeping and after each wake-up, so a stop already set
    // returns false at once and a spurious wake-up waits on.
    return !w.wake.wait_for(lock, length, [&] { return w.stopping; });
}

void stop_waits() {
    StopWait &w = stop_wait();
    {
        std::lock_guard lock(w.mutex);
        // Set under the mutex, so a waiter between its test and its sleep cannot miss it.
        w.stopping = true;
    }
    w.wake.notify_all();
}

void resume_waits() {
    std::lock_guard lock(stop_wait().mutex);
    stop_wait().stopping = false;
}

} // namespace cp
