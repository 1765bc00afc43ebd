/* Helper threads for the scan, drawn from one process-wide budget. */
#include "maildrop/maildrop_workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace cp::maildrop_detail {
namespace {

int default_budget() {
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cpus - 1, 0, 8);
}

std::atomic<int> g_free_helpers{default_budget()};
std::atomic<int> g_budget{default_budget()};

// Takes up to `wanted` helpers from the budget; gives the number taken.
int take_helpers(int wanted) {
    int free = g_free_helpers.load();
    int taken;
    do {
        taken = std::clamp(free, 0, wanted);
        if (taken == 0)
            return 0;
    } while (!g_free_helpers.compare_exchange_weak(free, free - taken));
    return taken;
}

constexpr size_t CHUNK = 32; // items claimed at a time: few atomic steps, even shares

} // namespace

void set_helper_budget(int helpers) {
    int change = helpers - g_budget.exchange(helpers);
    g_free_helpers += change;
}

void run_in_parallel(size_t count, size_t per_helper, const std::function<void(size_t)> &work) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto drain = [&] {
        try {
            for (size_t start; (start = next.fetch_add(CHUNK)) < count;)
                for (size_t i = start; i < std::min(count, start + CHUNK); i++)
                    work(i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure)
                failure = std::current_exception();
            next = count; // the others stop at their next claim
        }
    };

    size_t wanted = std::min<size_t>(per_helper ? count / per_helper : 0, 64);
    std::vector<std::thread> helpers;
    helpers.reserve(wanted);
    int taken = take_helpers(static_cast<int>(wanted));
    for (int i = 0; i < taken; i++) {
        try {
            helpers.emplace_back(drain);
        } catch (const std::system_error &) {
            break; // no thread now: the work is done by those already running
        }
    }
    g_free_helpers += taken - static_cast<int>(helpers.size());
    drain();
    for (auto &helper : helpers)
        helper.join();
    g_free_helpers += static_cast<int>(helpers.size());
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace cp::maildrop_detail
