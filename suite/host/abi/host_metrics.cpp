/* Counters and histograms of the sessions' reports: fixed arrays of atomics, added to with
 * relaxed operations (each figure is counted exactly; a scrape may see one report's figures
 * half counted, which the next scrape mends).
 */
#include "host_metrics.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace host {
namespace {

// Each bucket holds only its own observations, with one extra at index N for values above the last
// bound; the running totals are made in snapshot(), so observe() touches a single bucket.
template <size_t N> class Histogram {
public:
    explicit constexpr Histogram(const std::array<double, N> &bounds) : bounds_(bounds) {}

    void observe(uint32_t ms) {
        const double seconds = ms / 1000.0;
        size_t i = 0;
        // A value equal to a bound belongs to that bound's bucket: with the login bounds, 250 ms
        // is 0.25 s and stops at index 5, while 31000 ms passes all twelve and lands at index 12,
        // the +Inf bucket.
        while (i < N && seconds > bounds_[i])
            ++i;
        buckets_[i].fetch_add(1, std::memory_order_relaxed);
        // Summed as whole milliseconds, so no rounding builds up; snapshot() converts to seconds
        // once.
        sum_ms_.fetch_add(ms, std::memory_order_relaxed);
    }

    HistogramSnapshot snapshot() const {
        HistogramSnapshot out;
        out.bounds.assign(bounds_.begin(), bounds_.end());
        uint64_t running = 0;
        for (size_t i = 0; i <= N; ++i) {
            // Own counts of 2, 3 and 0 come out as 2, 5 and 5.
            running += buckets_[i].load(std::memory_order_relaxed);
            out.buckets.push_back(running);
        }
        // Taken from the same loads as the buckets, so the count equals the +Inf bucket even while
        // observe() runs on other threads.
        out.count = running;
        out.sum_seconds = static_cast<double>(sum_ms_.load(std::memory_order_relaxed)) / 1000.0;
        return out;
    }

private:
    // A reference, not a copy: the array must outlive the histogram, as the namespace-level
    // constants do.
    const std::array<double, N> &bounds_;
    std::array<std::atomic<uint64_t>, N + 1> buckets_{};
    std::atomic<uint64_t> sum_ms_{0};
};

std::atomic<uint64_t> g_logins[4][4]{};
std::atomic<uint64_t> g_ends[8]{};
std::atomic<uint64_t> g_messages_retrieved{0}, g_bytes_retrieved{0}, g_messages_deleted{0};
Histogram<kLoginLatencyBounds.size()> g_login_latency(kLoginLatencyBounds);
Histogram<kSessionDurationBounds.size()> g_session_duration(kSessionDurationBounds);

// A copy of the record's first `size` bytes over a zeroed record (older, shorter records
// leave the newer fields 0). False when it is shorter than `needed`.
template <typename Record> bool read_record(const void *data, uint64_t size, size_t needed, Record &out) {
    out = Record{};
    if (!data || size < needed)
        return false;
    // Capped at the record's own size, so a longer record from a newer sender loses its tail
    // instead of overrunning `out`.
    std::memcpy(&out, data, size < sizeof out ? static_cast<size_t>(size) : sizeof out);
    return true;
}

} // namespace

void metrics_observe_login(const void *record, uint64_t size) {
    CvLoginReport r;
    if (!read_record(record, size, sizeof r, r))
        return;
    // These limits also keep both indexes inside g_logins; a new code needs the array, the
    // snapshot's array and its loops widened too.
    if (r.mechanism < CV_LOGIN_USER_PASS || r.mechanism > CV_LOGIN_AUTH_PLAIN || r.result < CV_LOGIN_ACCEPTED ||
        r.result > CV_LOGIN_UNAVAILABLE)
        return;
    g_logins[r.mechanism][r.result].fetch_add(1, std::memory_order_relaxed);
    g_login_latency.observe(r.elapsed_ms);
}

void metrics_observe_session(const void *record, uint64_t size) {
    CvSessionReport r;
    // A record ending just before messages_retrieved still counts its end and duration, and adds 0
    // to that total.
    if (!read_record(record, size, offsetof(CvSessionReport, messages_retrieved), r))
        return;
    if (r.end < CV_END_QUIT || r.end > CV_END_TLS_FAILED)
        return;
    g_ends[r.end].fetch_add(1, std::memory_order_relaxed);
    g_session_duration.observe(r.elapsed_ms);
    g_messages_retrieved.fetch_add(r.messages_retrieved, std::memory_order_relaxed);
    g_messages_deleted.fetch_add(r.messages_deleted, std::memory_order_relaxed);
    g_bytes_retrieved.fetch_add(r.bytes_retrieved, std::memory_order_relaxed);
}

// Overwritten by each note, not summed, and read through its own getter, not metrics_snapshot().
std::atomic<int64_t> g_certificate_not_after{0};

void metrics_note_certificate(int64_t not_after) { g_certificate_not_after.store(not_after); }

int64_t metrics_certificate_not_after() { return g_certificate_not_after.load(); }

MetricsSnapshot metrics_snapshot() {
    MetricsSnapshot s;
    for (int m = 0; m < 4; ++m)
        for (int r = 0; r < 4; ++r)
            s.logins[m][r] = g_logins[m][r].load(std::memory_order_relaxed);
    for (int e = 0; e < 8; ++e)
        s.ends[e] = g_ends[e].load(std::memory_order_relaxed);
    s.messages_retrieved = g_messages_retrieved.load(std::memory_order_relaxed);
    s.bytes_retrieved = g_bytes_retrieved.load(std::memory_order_relaxed);
    s.messages_deleted = g_messages_deleted.load(std::memory_order_relaxed);
    s.login_latency = g_login_latency.snapshot();
    s.session_duration = g_session_duration.snapshot();
    return s;
}

} // namespace host
