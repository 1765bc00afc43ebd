/* The open-file limit of `serve` (host_file_limit.h). */
#include "host_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

// Lifts the process's soft RLIMIT_NOFILE to the hard limit and judges whether the result is enough
// for a number of sessions. raise_open_file_limit words the console line and hands the limit it
// ended with to open_file_shortfall, which compares it with files_needed.
std::string files_text(rlim_t n) { return n == RLIM_INFINITY ? "unlimited" : std::to_string(n); }

} // namespace

std::string open_file_shortfall(int max_sessions, int64_t limit) {
    const int64_t needed = files_needed(max_sessions);
    // A negative limit is open_file_limit's answer for unlimited or unknown, so it brings no
    // warning. With a limit of 1024, 320 sessions just fit (3 * 320 + 64 = 1024), while 321 need
    // 1027 and are reported.
    if (limit < 0 || limit >= needed)
        return "";
    return "Max_Sessions " + std::to_string(max_sessions) + " may need " + std::to_string(needed) +
           " open files, but the limit is " + std::to_string(limit) +
           ": sessions past it cannot open their maildrop or message files (raise the hard limit, "
           "LimitNOFILE= in the unit or ulimit -Hn, or lower Max_Sessions)";
}

int64_t open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return static_cast<int64_t>(limit.rlim_cur);
}

std::string raise_open_file_limit(int max_sessions, std::string &shortfall) {
    shortfall.clear();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("open files: the limit is not known: ") + std::strerror(errno);
    const rlim_t before = limit.rlim_cur;
    std::string line;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            const int why = errno;
            // The failed call changed nothing, so the old value goes back in: the shortfall check
            // below must judge the limit still in force.
            limit.rlim_cur = before;
            line = "open files: up to " + files_text(before) + " (cannot raise it to the hard limit " +
                   files_text(limit.rlim_max) + ": " + std::strerror(why) + ")";
        } else {
            line = "open files: up to " + files_text(limit.rlim_cur) + " (raised from " + files_text(before) +
                   " to the hard limit)";
        }
    } else {
        line = "open files: up to " + files_text(limit.rlim_cur) + " (the hard limit)";
    }
    if (limit.rlim_cur != RLIM_INFINITY)
        shortfall = open_file_shortfall(max_sessions, static_cast<int64_t>(limit.rlim_cur));
    return line + "; sessions at once: up to " + std::to_string(max_sessions);
}

} // namespace host
