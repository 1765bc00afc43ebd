/* Ready threads: a thread whose job has ended may park and be handed the next job, instead of
 * ending while the next job's thread is created. A job still has the thread to itself from
 * its start to its end; only the creation and the end of threads are saved.
 *
 * A parked thread serves only a job that asks for the stack size it was made with, so a
 * changed `stack` setting reaches every session admitted after the change. At most `limit`
 * threads park (the caller's bound), each for at most the idle time, after which it ends.
 *
 * Thread-safe: one mutex of its own, held for the bookkeeping only, never while a job runs.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace cp {

// How long a parked thread waits for a job before it ends.
constexpr std::chrono::seconds READY_THREAD_IDLE{10};

// Runs `entry(arg)` on a thread of its own: a parked thread made for `stack_bytes` when one
// is waiting, else a new one (start_thread, module/threads.h). When the job ends, its thread
// parks unless `park_limit` threads are parked already (the bound of the latest call counts),
// or parking is stopped. 0 on success, else the error number of the thread's creation (the
// job has not run; the caller still owns `arg`). Does not block on the job.
[[nodiscard]] int run_on_ready_thread(void (*entry)(void *), void *arg, size_t stack_bytes, size_t park_limit);

// Ends every parked thread now, and lets no thread park until the next run_on_ready_thread
// (the listener closed: the server was disabled). Does not wait for the threads to end.
void ready_threads_release();

// As ready_threads_release, and no thread parks until ready_threads_resume (shut-down).
void ready_threads_stop();
void ready_threads_resume();

// Sets the idle time of threads that park from now on (tests; READY_THREAD_IDLE otherwise).
void ready_threads_set_idle(std::chrono::milliseconds idle);

struct ReadyThreadCounts {
    size_t parked = 0;   // waiting for a job
    size_t running = 0;  // running a job
    size_t alive = 0;    // parked, running, or ending (about to return from its entry)
    uint64_t created = 0; // threads started since the process began
    uint64_t reused = 0;  // jobs handed to a parked thread
};

// A consistent snapshot of the counts.
ReadyThreadCounts ready_thread_counts();

} // namespace cp
