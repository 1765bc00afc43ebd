/* The host's monitoring figures that the statistics rows do not hold: logins by way and
 * answer, session ends by reason, what sessions retrieved and deleted, and the histograms of
 * login latency and session duration. Sessions report them on their own threads (the
 * "LoginReport" and "SessionReport" commands, platform/session_report.h); every figure is an
 * atomic counter, so reporting takes no lock and never waits for a reader.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/session_report.h"

namespace host {

// Upper bounds (seconds) of the histograms' buckets; +Inf follows the last.
inline constexpr std::array<double, 12> kLoginLatencyBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                             0.5,   1,    2.5,   5,    10,  30};
inline constexpr std::array<double, 12> kSessionDurationBounds{0.1, 0.5, 1, 2.5, 5, 10, 30, 60, 300, 600, 1800, 3600};

struct HistogramSnapshot {
    std::vector<double> bounds;    // upper bounds, ascending
    std::vector<uint64_t> buckets; // cumulative counts: one per bound, then +Inf (== count)
    double sum_seconds = 0;
    uint64_t count = 0;
};

struct MetricsSnapshot {
    // [mechanism 1-3][result 1-3] (index 0 unused), as CV_LOGIN_*.
    uint64_t logins[4][4]{};
    uint64_t ends[8]{}; // by CV_END_* (index 0 unused)
    uint64_t messages_retrieved = 0, bytes_retrieved = 0, messages_deleted = 0;
    HistogramSnapshot login_latency, session_duration;
};

// A login answer; records with an unknown mechanism or result, or shorter than the record's
// first four fields, are ignored. Lock-free.
void metrics_observe_login(const void *record, uint64_t size);
// A session's end; the same rules. Lock-free.
void metrics_observe_session(const void *record, uint64_t size);

[[nodiscard]] MetricsSnapshot metrics_snapshot();

// The end of validity (seconds since 1970) of the certificate the POP3 ports use, noted
// whenever one is loaded; 0: none loaded. Lock-free.
void metrics_note_certificate(int64_t not_after);
[[nodiscard]] int64_t metrics_certificate_not_after();

} // namespace host
