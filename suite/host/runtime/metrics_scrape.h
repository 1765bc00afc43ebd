/* Gathering the figures of one scrape: the statistics rows, the sessions' reports, the live
 * sessions and the limit, the certificate, the queue, the credentials cache and the process.
 * Runs on the metrics endpoint's thread; reads the queue directory and /proc/self.
 */
#pragma once

#include <cstdint>
#include <functional>

#include "metrics_text.h"

namespace host {

struct ScrapeSources {
    // The number of locked accounts (asked of the module on the host's thread); -1 unknown.
    std::function<int64_t()> account_locks;
};

[[nodiscard]] MetricsScrape metrics_gather(const ScrapeSources &sources);

// The process's memory, threads, descriptors, start and CPU time from /proc/self.
[[nodiscard]] ProcessFigures process_figures();

} // namespace host
