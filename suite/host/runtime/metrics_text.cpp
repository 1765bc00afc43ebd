// Writing the exposition text: one family after the other, its help and type first.
#include "metrics_text.h"

#include <cinttypes>
#include <cstdio>

#include "platform/session_report.h"

namespace host {
namespace {

// Ties a statistics row, found by its id, to the family it is written as.
struct RowMetric {
    int id;
    const char *name;
    const char *type;
    const char *help;
};

// The statistics rows, each as the counter or gauge it is. The TLS rows (2010-2013) form one
// labelled family below.
constexpr RowMetric kRows[] = {
    {2000, "corvane_connections_total", "counter", "Connections admitted (a session thread started)."},
    {2001, "corvane_message_downloads_total", "counter", "RETR transfers begun (TOP does not count)."},
    {2002, "corvane_abnormal_terminations_total", "counter", "Sessions that ended without QUIT."},
    {2003, "corvane_connections_refused_total", "counter", "Connections refused by the per-address session limit."},
    {2004, "corvane_password_failures_total", "counter", "Failed logins within the allowed number per session."},
    {2005, "corvane_multiple_password_failures_total", "counter",
     "Sessions ended for exceeding the allowed number of failed logins."},
    {2006, "corvane_blacklist_entries", "gauge", "Addresses on the short-term blacklist now."},
    {2007, "corvane_blacklist_entries_peak", "gauge", "The most addresses the short-term blacklist has held."},
    {2008, "corvane_connections_refused_blacklisted_total", "counter",
     "Connections refused because their address is blacklisted."},
    {2009, "corvane_overlong_command_lines_total", "counter",
     "Command lines longer than the limit (sessions ended as attacks)."},
    {2014, "corvane_login_failures_delayed_total", "counter", "Failed logins answered after the failure delay."},
    {2015, "corvane_addresses_blacklisted_total", "counter",
     "Addresses blacklisted for failed logins across sessions."},
};

// The default covers the last mechanism. A value added within the range metrics_text loops over
// needs a case of its own here, or it would share the auth_plain label and give the same series
// twice. The same holds for result_label and end_label.
const char *mechanism_label(int m) {
    switch (m) {
    case CV_LOGIN_USER_PASS: return "user_pass";
    case CV_LOGIN_APOP: return "apop";
    default: return "auth_plain";
    }
}

const char *result_label(int r) {
    switch (r) {
    case CV_LOGIN_ACCEPTED: return "accepted";
    case CV_LOGIN_REJECTED: return "rejected";
    default: return "unavailable";
    }
}

const char *end_label(int e) {
    switch (e) {
    case CV_END_QUIT: return "quit";
    case CV_END_TIMEOUT: return "timeout";
    case CV_END_DROPPED: return "dropped";
    case CV_END_KICKED: return "kicked";
    case CV_END_REFUSED: return "refused";
    case CV_END_EXTENSION: return "extension";
    default: return "tls_failed";
    }
}

// Collects the text in one string. The format wants the samples of a family together under its
// header, so call family() once for a name and then write its samples before starting the next
// family.
class Writer {
public:
    void family(const char *name, const char *type, const char *help) {
        text_ += "# HELP ";
        text_ += name;
        text_ += ' ';
        text_ += help;
        text_ += "\n# TYPE ";
        text_ += name;
        text_ += ' ';
        text_ += type;
        text_ += '\n';
    }
    // Seventeen significant digits are enough to read back exactly the same double.
    void sample(const std::string &name, const std::string &labels, double value) {
        char number[64];
        std::snprintf(number, sizeof number, "%.17g", value);
        sample_text(name, labels, number);
    }
    // The integer overloads keep large counters exact, where a double would round above 2^53. A
    // plain int fits the three overloads equally well and does not compile, so callers convert it
    // to int64_t first.
    void sample(const std::string &name, const std::string &labels, int64_t value) {
        char number[32];
        std::snprintf(number, sizeof number, "%" PRId64, value);
        sample_text(name, labels, number);
    }
    void sample(const std::string &name, const std::string &labels, uint64_t value) {
        char number[32];
        std::snprintf(number, sizeof number, "%" PRIu64, value);
        sample_text(name, labels, number);
    }
    // The type of `value` picks the sample() overload, so the figure's declared type decides how
    // it is printed.
    void single(const char *name, const char *type, const char *help, auto value) {
        family(name, type, help);
        sample(name, "", value);
    }
    // Writes one bucket for each bound, then +Inf, the sum and the count. Nothing is added up
    // here: the format wants each bucket to hold every observation up to its bound, so h.buckets
    // must arrive cumulative and be at least as long as h.bounds.
    void histogram(const char *name, const char *help, const HistogramSnapshot &h) {
        family(name, "histogram", help);
        for (size_t i = 0; i < h.bounds.size(); ++i) {
            char le[32];
            // %g keeps the bound short, as in le="0.5" or le="10".
            std::snprintf(le, sizeof le, "%g", h.bounds[i]);
            sample(std::string(name) + "_bucket", std::string("le=\"") + le + "\"", h.buckets[i]);
        }
        // The +Inf bucket takes in every observation, so it has to equal the count written below.
        sample(std::string(name) + "_bucket", "le=\"+Inf\"", h.count);
        sample(std::string(name) + "_sum", "", h.sum_seconds);
        sample(std::string(name) + "_count", "", h.count);
    }
    // Moves the text out, so this is the last call on a Writer.
    std::string take() { return std::move(text_); }

private:
    // Labels go in as given, without escaping, so a value must not hold a quote, a backslash or a
    // line break. With no labels the braces are left out too.
    void sample_text(const std::string &name, const std::string &labels, const char *value) {
        text_ += name;
        if (!labels.empty())
            text_ += "{" + labels + "}";
        text_ += ' ';
        text_ += value;
        text_ += '\n';
    }
    std::string text_;
};

// The pointer leads into s.rows and holds only while the scrape lives unchanged. Null means the
// snapshot has no such row.
const StatisticRow *row_of(const MetricsScrape &s, int id) {
    for (const StatisticRow &r : s.rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

} // namespace

std::string metrics_text(const MetricsScrape &s) {
    Writer w;
    // A row missing from the snapshot leaves out its whole family, header included, rather than
    // showing a zero that was never counted.
    for (const RowMetric &m : kRows)
        if (const StatisticRow *row = row_of(s, m.id))
            w.single(m.name, m.type, m.help, row->value);

    w.family("corvane_tls_handshakes_total", "counter",
             "TLS handshakes by listening port, kind (stls after the STLS command, direct on the TLS port) and "
             "result.");
    // Each row id stands for one pairing of kind and result, with success on the odd ids. Row 2013
    // with a direct port of 995 becomes port="995",kind="direct",result="success".
    const struct {
        int id, port;
        const char *kind, *result;
    } tls[] = {{2011, s.stls_port, "stls", "success"},
               {2010, s.stls_port, "stls", "failure"},
               {2013, s.direct_port, "direct", "success"},
               {2012, s.direct_port, "direct", "failure"}};
    for (const auto &t : tls)
        if (const StatisticRow *row = row_of(s, t.id))
            w.sample("corvane_tls_handshakes_total",
                     "port=\"" + std::to_string(t.port) + "\",kind=\"" + t.kind + "\",result=\"" + t.result + "\"",
                     row->value);

    w.single("corvane_sessions", "gauge", "Sessions in progress.", s.sessions_in_use);
    if (s.session_limit >= 0)
        w.single("corvane_sessions_limit", "gauge", "Sessions the server admits at once.", s.session_limit);

    w.family("corvane_logins_total", "counter",
             "Login answers by mechanism (user_pass, apop, auth_plain) and result (accepted; rejected: wrong name or "
             "password; unavailable: proved, but the maildrop was in use or unreadable).");
    // Both loops run over the enumerators' numeric values and use them as indexes into logins, so
    // the values must be consecutive and in this order. Every combination is written, zeros
    // included, so a series exists before its first event.
    for (int m = CV_LOGIN_USER_PASS; m <= CV_LOGIN_AUTH_PLAIN; ++m)
        for (int r = CV_LOGIN_ACCEPTED; r <= CV_LOGIN_UNAVAILABLE; ++r)
            w.sample("corvane_logins_total",
                     std::string("mechanism=\"") + mechanism_label(m) + "\",result=\"" + result_label(r) + "\"",
                     s.sessions.logins[m][r]);
    w.histogram("corvane_login_duration_seconds",
                "Time from the connection's start to the answer of a login (failures include the failure delay).",
                s.sessions.login_latency);
    w.histogram("corvane_session_duration_seconds", "Time from a connection's start to its session's end.",
                s.sessions.session_duration);
    w.family("corvane_sessions_ended_total", "counter",
             "Sessions ended, by reason (quit, timeout, dropped, kicked, refused, extension, tls_failed).");
    // As with the logins, the end reasons must be consecutive from CV_END_QUIT to
    // CV_END_TLS_FAILED, since they index the ends array.
    for (int e = CV_END_QUIT; e <= CV_END_TLS_FAILED; ++e)
        w.sample("corvane_sessions_ended_total", std::string("reason=\"") + end_label(e) + "\"", s.sessions.ends[e]);
    w.single("corvane_retrieved_messages_total", "counter", "Messages retrieved completely with RETR.",
             s.sessions.messages_retrieved);
    w.single("corvane_retrieved_bytes_total", "counter", "Octets of the messages retrieved (as LIST counts them).",
             s.sessions.bytes_retrieved);
    w.single("corvane_deleted_messages_total", "counter", "Messages removed from maildrops at the sessions' updates.",
             s.sessions.messages_deleted);

    w.single("corvane_tls_certificate_loaded", "gauge", "1 when a TLS certificate is loaded for the POP3 ports.",
             static_cast<int64_t>(s.certificate_loaded ? 1 : 0));
    // Expiry is written only for a loaded certificate with a positive time, so a server without
    // one shows no expiry rather than one in 1970.
    if (s.certificate_loaded && s.certificate_not_after > 0) {
        w.single("corvane_tls_certificate_expiry_timestamp_seconds", "gauge",
                 "When the loaded TLS certificate expires (seconds since 1970).", s.certificate_not_after);
        // Uses the clock reading stored in the scrape, so the function stays pure. An expiry of
        // 1000000 with now at 1086400 gives -86400, one day past.
        w.single("corvane_tls_certificate_remaining_seconds", "gauge",
                 "Seconds until the loaded TLS certificate expires (negative once expired; /86400 gives days).",
                 s.certificate_not_after - s.now);
    }
    w.single("corvane_tls_kernel_available", "gauge",
             "1 when the kernel may take over the TLS records of connections after the handshake.",
             static_cast<int64_t>(s.kernel_tls ? 1 : 0));
    w.family("corvane_tls_kernel_connections_total", "counter",
             "TLS connections whose records the kernel sent, by kind (stls, direct).");
    w.sample("corvane_tls_kernel_connections_total", "kind=\"stls\"", s.kernel_tls_stls);
    w.sample("corvane_tls_kernel_connections_total", "kind=\"direct\"", s.kernel_tls_direct);
    // Zero locked accounts is a real figure and is written; only the negative "not known" is left
    // out.
    if (s.account_locks >= 0)
        w.single("corvane_account_locks", "gauge", "Accounts temporarily locked after failed logins.",
                 s.account_locks);
    if (s.queue_known) {
        w.family("corvane_queue_jobs", "gauge",
                 "Jobs in the mail queue by state (new: not attempted yet; retrying: attempted and waiting).");
        // Goes through fixed states instead of the map's entries, because metrics_gather adds a
        // key only when it meets such a job. With no job retrying, that series shows 0 instead of
        // disappearing. The names must match the keys used there.
        for (const char *state : {"new", "retrying"}) {
            auto it = s.queue_jobs.find(state);
            w.sample("corvane_queue_jobs", std::string("state=\"") + state + "\"",
                     it == s.queue_jobs.end() ? int64_t(0) : it->second);
        }
    }
    w.single("corvane_credential_cache_hits_total", "counter",
             "Password checks of hashed passwords answered from the credentials cache.", s.cache_hits);
    w.single("corvane_credential_cache_misses_total", "counter",
             "Password checks of hashed passwords that ran the full hash.", s.cache_misses);

    // All process figures depend on one flag, as process_figures sets it only after the fields of
    // /proc/self/stat were converted.
    if (s.process.known) {
        w.single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", s.process.resident_bytes);
        w.single("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", s.process.virtual_bytes);
        w.single("process_threads", "gauge", "Threads of the process.", s.process.threads);
        w.single("process_open_fds", "gauge", "Open file descriptors.", s.process.open_fds);
        w.single("process_max_fds", "gauge", "The limit of open file descriptors.", s.process.max_fds);
        w.single("process_start_time_seconds", "gauge", "Start time of the process since 1970 in seconds.",
                 s.process.start_time_seconds);
        w.single("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.",
                 s.process.cpu_seconds);
    }
    return w.take();
}

} // namespace host
