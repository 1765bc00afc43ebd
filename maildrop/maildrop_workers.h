/* Work spread over helper threads for the scan of a large maildrop: reading the headers of
 * thousands of message files is mostly system calls, which run in parallel well.
 *
 * The helpers come from one budget for the whole process (the CPUs but one), so fifty
 * sessions scanning at once never start more threads than the machine can run; what finds
 * no helper runs on the calling thread.
 */
#pragma once

#include <cstddef>
#include <functional>

namespace cp::maildrop_detail {

// Calls work(i) once for every i below `count`, on the calling thread and on at most one
// helper per `per_helper` items, and returns when all calls are done. An exception thrown by
// a call is thrown again here, after every helper has stopped.
void run_in_parallel(size_t count, size_t per_helper, const std::function<void(size_t)> &work);

// The process's helper budget (default: the CPUs but one, at most 8). Tests set 0 to run
// everything on the calling thread.
void set_helper_budget(int helpers);

} // namespace cp::maildrop_detail
