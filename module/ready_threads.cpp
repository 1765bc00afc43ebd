// Ready threads: jobs handed to parked threads of the same stack size, new threads otherwise;
// a thread parks after its job, bounded in number and in idle time.
#include "module/ready_threads.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "module/threads.h"

namespace cp {
namespace {

// One per thread, owned by that thread (freed when it ends). The fields are guarded by g_mutex.
struct Worker {
    std::condition_variable wake;
    void (*entry)(void *) = nullptr; // the job handed over; null while parked without one
    void *arg = nullptr;
    size_t stack = 0; // the stack_bytes the thread was made for
    bool leave = false; // end instead of waiting for a job
};

std::mutex g_mutex;
std::vector<Worker *> g_parked; // the most recently parked last: its stack and cache are warm
size_t g_limit = 0;
bool g_stopped = false;
std::chrono::milliseconds g_idle = READY_THREAD_IDLE;
ReadyThreadCounts g_counts;

void let_parked_go_locked() {
    for (Worker *w : g_parked) {
        w->leave = true;
        w->wake.notify_one();
    }
    g_parked.clear();
}

// Parks `w` after its job (g_mutex held by `lock`); true with the next job handed over, false
// when the thread is to end (not parked, let go, or idle for too long).
bool park(Worker &w, std::unique_lock<std::mutex> &lock) {
    if (g_stopped || g_parked.size() >= g_limit)
        return false;
    g_parked.push_back(&w);
    const auto deadline = std::chrono::steady_clock::now() + g_idle;
    while (!w.entry && !w.leave)
        if (w.wake.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    if (w.entry)
        return true; // the hand-over took it off the list
    if (auto it = std::find(g_parked.begin(), g_parked.end(), &w); it != g_parked.end())
        g_parked.erase(it); // idle for too long
    return false;
}

void worker_main(void *arg) {
    Worker *w = static_cast<Worker *>(arg);
    for (;;) {
        void (*entry)(void *) = w->entry;
        void *job = w->arg;
        entry(job);
        std::unique_lock lock(g_mutex);
        w->entry = nullptr;
        w->arg = nullptr;
        g_counts.running--;
        if (!park(*w, lock)) {
            g_counts.alive--;
            lock.unlock();
            delete w;
            return;
        }
    }
}

// A parked thread made for `stack_bytes`, taken off the list, or null. Parked threads of
// another size serve no later job either (the setting has changed): they are let go.
Worker *take_parked_locked(size_t stack_bytes) {
    while (!g_parked.empty()) {
        Worker *w = g_parked.back();
        g_parked.pop_back();
        if (w->stack == stack_bytes)
            return w;
        w->leave = true;
        w->wake.notify_one();
    }
    return nullptr;
}

} // namespace

int run_on_ready_thread(void (*entry)(void *), void *arg, size_t stack_bytes, size_t park_limit) {
    {
        std::lock_guard lock(g_mutex);
        g_limit = park_limit;
        if (Worker *w = take_parked_locked(stack_bytes)) {
            w->entry = entry;
            w->arg = arg;
            g_counts.running++;
            g_counts.reused++;
            w->wake.notify_one(); // under the lock: the thread cannot end before the call returns
            return 0;
        }
        g_counts.running++;
        g_counts.alive++;
        g_counts.created++;
    }
    auto *w = new (std::nothrow) Worker;
    int error = ENOMEM;
    if (w) {
        w->entry = entry;
        w->arg = arg;
        w->stack = stack_bytes;
        error = start_thread(worker_main, w, stack_bytes);
    }
    if (error != 0) {
        delete w;
        std::lock_guard lock(g_mutex);
        g_counts.running--;
        g_counts.alive--;
        g_counts.created--;
    }
    return error;
}

void ready_threads_release() {
    std::lock_guard lock(g_mutex);
    g_limit = 0;
    let_parked_go_locked();
}

void ready_threads_stop() {
    std::lock_guard lock(g_mutex);
    g_stopped = true;
    g_limit = 0;
    let_parked_go_locked();
}

void ready_threads_resume() {
    std::lock_guard lock(g_mutex);
    g_stopped = false;
}

void ready_threads_set_idle(std::chrono::milliseconds idle) {
    std::lock_guard lock(g_mutex);
    g_idle = idle;
}

ReadyThreadCounts ready_thread_counts() {
    std::lock_guard lock(g_mutex);
    ReadyThreadCounts counts = g_counts;
    counts.parked = g_parked.size();
    return counts;
}

} // namespace cp
