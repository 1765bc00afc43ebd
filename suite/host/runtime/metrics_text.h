/* The Prometheus text exposition format (version 0.0.4) of the server's figures: every family
 * with its # HELP and # TYPE lines, names with the corvane_ prefix (process figures under the
 * conventional process_ names), counters ending in _total, base units (seconds, bytes).
 * A pure function of a gathered snapshot (metrics_scrape.h gathers one).
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host_metrics.h"
#include "host_statistics.h"

namespace host {

struct ProcessFigures {
    bool known = false;
    uint64_t resident_bytes = 0, virtual_bytes = 0;
    int64_t threads = 0, open_fds = 0, max_fds = 0;
    double start_time_seconds = 0, cpu_seconds = 0;
};

struct MetricsScrape {
    std::vector<StatisticRow> rows; // the statistics rows (2000-2015)
    MetricsSnapshot sessions;       // the sessions' reports
    int64_t sessions_in_use = 0;
    int64_t session_limit = -1;     // -1: not known (left out)
    int stls_port = 0, direct_port = 0; // labels of the TLS handshake counts (0: left out)
    bool certificate_loaded = false;
    int64_t certificate_not_after = 0;  // seconds since 1970
    bool kernel_tls = false;            // the kernel may take TLS records over
    uint64_t kernel_tls_stls = 0, kernel_tls_direct = 0; // connections it took, by kind
    int64_t now = 0;
    int64_t account_locks = -1;         // -1: not known (left out)
    bool queue_known = false;
    std::map<std::string, int64_t> queue_jobs; // by state
    uint64_t cache_hits = 0, cache_misses = 0;
    ProcessFigures process;
};

[[nodiscard]] std::string metrics_text(const MetricsScrape &scrape);

} // namespace host
