// The shut-down-aware wait of session threads.
#include "session/stop_wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/settings.h"

namespace cp {
namespace {

// Pauses of session threads end early once a single process-wide flag, guarded by its mutex, is
// set by stop_waits. One wait sleeps on the condition variable; the other sleeps in short slices,
// because it has a connection to watch as well. The flag stays set until resume_waits clears it,
// so positive waits begun in between return false at once.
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
    const auto length = std::chrono::seconds(std::min<int>(seconds, LOGIN_FAILURE_DELAY_MAX));
    // The predicate form returns the flag itself, hence the negation, and a spurious wake-up goes
    // back to sleep.
    return !w.wake.wait_for(lock, length, [&] { return w.stopping; });
}

bool wait_unless_stopping(int seconds, TcpConn *conn) {
    if (seconds <= 0)
        return true;
    using Clock = std::chrono::steady_clock;
    constexpr int SLICE_MS = 100; // how soon a shut-down of the module itself is seen
    const auto end = Clock::now() + std::chrono::seconds(std::min<int>(seconds, LOGIN_FAILURE_DELAY_MAX));
    for (;;) { // ends: the deadline is fixed and every pass waits or returns
        {
            std::lock_guard lock(stop_wait().mutex);
            if (stop_wait().stopping)
                return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return true;
        // The last slice shrinks to what is left: with 30 ms to go it waits 30, not 100.
        if (tcp_wait_hangup(conn, static_cast<int>(std::min<long long>(left, SLICE_MS))) == 1)
            return false;
    }
}

void stop_waits() {
    StopWait &w = stop_wait();
    {
        // Set under the mutex, so a waiter between its test and its sleep cannot miss the wake-up.
        std::lock_guard lock(w.mutex);
        w.stopping = true;
    }
    w.wake.notify_all();
}

void resume_waits() {
    std::lock_guard lock(stop_wait().mutex);
    stop_wait().stopping = false;
}

} // namespace cp
