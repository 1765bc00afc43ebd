/* Work spread over helper threads for the scan of a large maildrop: reading the headers of
 * thousands of message files is mostly system calls, which run in parallel well.
 *
 * The helpers come from one budget for the whole process (the CPUs but one, at most 8), so
 * fifty sessions scanning at once never start more threads than the machine can run; what
 * finds no helper runs on the thread that added it.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cp::maildrop_detail {

// Units of work run by helper threads while the adding thread goes on adding: a helper is
// started for every `units_per_helper` units added, as long as the budget has one. finish()
// runs what is left on the calling thread too and returns when every unit has run.
//
// Each helper runs on a descriptor table of its own holding only descriptors 0 to 2: opening
// and closing thousands of files on several threads of one table serialises them on the
// table's lock. A unit opens what it needs itself and closes it before it returns; a
// descriptor of the adding thread means nothing on a helper (see own_descriptors).
class WorkQueue {
  public:
    // True on a helper whose table is its own (false on the adding thread, or where the
    // system cannot give a thread its own table).
    static bool own_descriptors();

    explicit WorkQueue(size_t units_per_helper) : per_helper_(units_per_helper ? units_per_helper : 1) {}
    ~WorkQueue();
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    void add(std::function<void()> unit);
    // An exception thrown by a unit is thrown again here, after every helper has stopped
    // (the units not yet started are dropped).
    void finish();

  private:
    void run_units(bool wait_for_more);
    void stop_helpers();

    std::mutex lock_;
    std::condition_variable more_;
    std::deque<std::function<void()>> units_;
    bool closed_ = false;
    size_t added_ = 0;
    size_t per_helper_;
    std::vector<std::thread> helpers_;
    std::exception_ptr failure_;
};

// The process's helper budget (default: the CPUs but one, at most 8). Tests set 0 to run
// everything on the adding thread.
void set_helper_budget(int helpers);

} // namespace cp::maildrop_detail
