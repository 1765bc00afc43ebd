/* Refusals of connections and of logins, logged without flooding: the first refusal of a kind for one
 * address is logged in full; the ones after it within REFUSAL_LOG_INTERVAL seconds are only
 * counted, and one summary line per interval says how many there were. Counters are the
 * caller's and still count each refusal. At most REFUSAL_LOG_KEYS addresses are told apart;
 * past that the rest are summarised together as "other addresses".
 *
 * Thread-safe (a mutex of its own, a leaf: it may be taken under any module lock).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/object_types.h"

namespace cp {

constexpr int REFUSAL_LOG_INTERVAL = 60;
constexpr size_t REFUSAL_LOG_KEYS = 4096;

// Why a connection was refused; each kind is summarised on its own.
enum class Refusal : int {
    SessionLimit,
    PeerAddress,
    EventDaemon,
    Acl,
    Blacklist,
    AddressShare,
    MailboxInUse,  // a login whose maildrop the host did not grant (another session holds it)
    AccountLocked, // USER for a temporarily locked account
};

// The bookkeeping behind the log, on a clock the caller passes (seconds). Not thread-safe.
class RepeatSummary {
  public:
    RepeatSummary(int interval_seconds, size_t max_keys) : interval_(interval_seconds), max_keys_(max_keys) {}

    // Counts one occurrence; true when it is to be logged in full (the first of its key in an
    // interval). An address beyond max_keys is counted under "*".
    [[nodiscard]] bool first(int kind, const std::string &address, int64_t now);

    struct Due {
        int kind;
        std::string address; // "*": other addresses
        int count;           // occurrences not logged in full
        int64_t seconds;     // over how long
    };
    // The keys whose interval has ended with occurrences not logged; each starts a new interval.
    // Keys whose interval ended quietly are forgotten (their next occurrence is logged again).
    [[nodiscard]] std::vector<Due> take_due(int64_t now);

    [[nodiscard]] size_t keys() const { return entries_.size(); }

  private:
    struct Entry {
        int64_t window_start;
        int count;
    };
    int interval_;
    size_t max_keys_;
    int64_t next_due_ = INT64_MAX;
    std::map<std::pair<int, std::string>, Entry> entries_;
};

// Logs a refusal to the main console and the general log (log_message), or counts it for the
// summary; `address` is the client's, or "" for a refusal that concerns no one address.
void log_refusal(Refusal kind, const char *address, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The same for a refusal within a session, logged to the session's console `window`.
void log_session_refusal(cv_object window, Refusal kind, const char *address, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Writes the summaries that are due. The listener calls it once per poll round.
void refusal_log_tick();
// Test hooks: the clock (null restores time()) and an empty record.
void refusal_log_set_clock(int64_t (*now)());
void refusal_log_reset();

} // namespace cp
