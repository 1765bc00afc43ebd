/* Helper threads for the scan, drawn from one process-wide budget. */
#include "maildrop/maildrop_workers.h"

#include <algorithm>
#include <atomic>
#include <linux/close_range.h>
#include <unistd.h>
#include <utility>

namespace cp::maildrop_detail {
namespace {

int default_budget() {
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cpus - 1, 0, 8);
}

std::atomic<int> g_free_helpers{default_budget()};
std::atomic<int> g_budget{default_budget()};

bool take_helper() {
    int free = g_free_helpers.load();
    do {
        if (free <= 0)
            return false;
    } while (!g_free_helpers.compare_exchange_weak(free, free - 1));
    return true;
}

thread_local bool t_own_descriptors = false;

#if defined(__SANITIZE_THREAD__)
#define CP_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CP_THREAD_SANITIZER 1
#endif
#endif

// A table of its own for this thread, keeping the standard descriptors (a sanitizer's report
// still reaches the console). Where the system cannot, the thread shares the process's.
// ThreadSanitizer knows one table per process: two helpers' descriptor 4 would be one to it,
// and their opening and closing a race; under it the helpers share the table.
void take_own_descriptor_table() {
#ifndef CP_THREAD_SANITIZER
    t_own_descriptors = ::close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
#endif
}

} // namespace

bool WorkQueue::own_descriptors() { return t_own_descriptors; }

void set_helper_budget(int helpers) {
    int change = helpers - g_budget.exchange(helpers);
    g_free_helpers += change;
}

WorkQueue::~WorkQueue() { stop_helpers(); }

void WorkQueue::add(std::function<void()> unit) {
    {
        std::lock_guard hold(lock_);
        units_.push_back(std::move(unit));
        added_++;
    }
    more_.notify_one();
    if (added_ / per_helper_ <= helpers_.size() || !take_helper())
        return;
    try {
        helpers_.emplace_back([this] {
            take_own_descriptor_table();
            run_units(true);
        });
    } catch (...) { // no thread now (none left, or no memory): the units wait for the others
        g_free_helpers++;
    }
}

// Takes units until none is left: a helper waits for more until the queue is closed, the
// adding thread (at finish) stops when it is empty.
void WorkQueue::run_units(bool wait_for_more) {
    std::unique_lock hold(lock_);
    for (;;) {
        if (wait_for_more)
            more_.wait(hold, [this] { return closed_ || !units_.empty(); });
        if (units_.empty())
            return;
        std::function<void()> unit = std::move(units_.front());
        units_.pop_front();
        hold.unlock();
        try {
            unit();
        } catch (...) {
            hold.lock();
            if (!failure_)
                failure_ = std::current_exception();
            units_.clear();
            continue;
        }
        hold.lock();
    }
}

void WorkQueue::stop_helpers() {
    {
        std::lock_guard hold(lock_);
        closed_ = true;
    }
    more_.notify_all();
    for (auto &helper : helpers_)
        helper.join();
    g_free_helpers += static_cast<int>(helpers_.size());
    helpers_.clear();
}

void WorkQueue::finish() {
    run_units(false);
    stop_helpers();
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

} // namespace cp::maildrop_detail
