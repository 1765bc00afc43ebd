// The summarised log of refused connections: the first of each kind and address in full, then
// one count per interval.
#include "admission/refusal_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "module/log.h"

namespace cp {

// Decides for each refusal whether to log it in full or only count it, and later writes the counts
// as summary lines. log_refusal and log_session_refusal ask first() under the mutex and format the
// message only when it says yes. refusal_log_tick logs what take_due returns. Both sides share the
// entries and next_due_, the earliest time a window can end, which lets take_due return at once
// when nothing is due.
bool RepeatSummary::first(int kind, const std::string &address, int64_t now) {
    auto key = std::make_pair(kind, address);
    auto found = entries_.find(key);
    // A new key that finds the map full is counted under its kind and "*". Those entries are still
    // inserted, so the map can pass max_keys_ by one per kind.
    if (found == entries_.end() && entries_.size() >= max_keys_) {
        key.second = "*";
        found = entries_.find(key);
    }
    if (found == entries_.end()) {
        const bool logged = key.second != "*"; // the first of "other addresses" is counted too
        entries_.emplace(key, Entry{now, logged ? 0 : 1});
        if (now + interval_ < next_due_)
            next_due_ = now + interval_;
        return logged;
    }
    Entry &e = found->second;
    // Entries with a count wait for take_due even when the interval is over, so that their number
    // is reported and not lost.
    if (now - e.window_start >= interval_ && e.count == 0) {
        e.window_start = now; // a quiet interval ended: this one opens the next, in full
        if (now + interval_ < next_due_)
            next_due_ = now + interval_;
        return true;
    }
    ++e.count;
    return false;
}

std::vector<RepeatSummary::Due> RepeatSummary::take_due(int64_t now) {
    std::vector<Due> due;
    if (now < next_due_)
        return due;
    // Found anew from the entries that stay; with none left it remains at the maximum until
    // first() adds one.
    next_due_ = INT64_MAX;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry &e = it->second;
        if (now - e.window_start >= interval_) {
            if (e.count == 0) {
                it = entries_.erase(it);
                continue;
            }
            // With an interval of 60, refusals at 0, 10 and 20 give count 2 here at 60, as the
            // first was logged in full. The new window starts at 60, so one at 70 is only counted.
            due.push_back(Due{it->first.first, it->first.second, e.count, now - e.window_start});
            e.window_start = now;
            e.count = 0;
        }
        if (e.window_start + interval_ < next_due_)
            next_due_ = e.window_start + interval_;
        ++it;
    }
    return due;
}

namespace {

int64_t system_now() { return static_cast<int64_t>(std::time(nullptr)); }

struct RefusalLog {
    std::mutex mutex;
    RepeatSummary summary{REFUSAL_LOG_INTERVAL, REFUSAL_LOG_KEYS};
    int64_t (*clock)() = system_now;
};

RefusalLog &refusals() {
    static RefusalLog log;
    return log;
}

const char *kind_name(int kind) {
    switch (static_cast<Refusal>(kind)) {
    case Refusal::SessionLimit: return "session limit";
    case Refusal::PeerAddress: return "peer address unknown";
    case Refusal::EventDaemon: return "Event Daemon";
    case Refusal::Acl: return "ACL entry";
    case Refusal::Blacklist: return "short-term blacklist";
    case Refusal::AddressShare: return "session limit per address";
    case Refusal::MailboxInUse: return "mailbox in use";
    case Refusal::AccountLocked: return "account locked";
    }
    return "?";
}

} // namespace

namespace {

bool log_in_full(Refusal kind, const char *address) {
    RefusalLog &r = refusals();
    std::lock_guard lock(r.mutex);
    return r.summary.first(static_cast<int>(kind), address ? address : "", r.clock());
}

} // namespace

void log_refusal(Refusal kind, const char *address, const char *format, ...) {
    if (!log_in_full(kind, address))
        return;
    va_list args;
    va_start(args, format);
    log_message_v(0, format, args);
    va_end(args);
}

// Shares its keys with log_refusal, and the summary goes to console 0, not to window.
void log_session_refusal(cv_object window, Refusal kind, const char *address, const char *format, ...) {
    if (!log_in_full(kind, address))
        return;
    va_list args;
    va_start(args, format);
    log_message_v(window, format, args);
    va_end(args);
}

void refusal_log_tick() {
    RefusalLog &r = refusals();
    std::vector<RepeatSummary::Due> due;
    {
        // The mutex is released before the lines are written, so threads refusing a client do not
        // wait for the log.
        std::lock_guard lock(r.mutex);
        due = r.summary.take_due(r.clock());
    }
    for (const auto &d : due) {
        const Refusal kind = static_cast<Refusal>(d.kind);
        const char *what = kind == Refusal::MailboxInUse || kind == Refusal::AccountLocked ? "logins" : "connections";
        if (d.address.empty())
            log_message(0, "%d more %s refused (%s) in the last %lld sec.\n", d.count, what, kind_name(d.kind),
                        static_cast<long long>(d.seconds));
        else
            log_message(0, "%d more %s from %s refused (%s) in the last %lld sec.\n", d.count, what,
                        d.address == "*" ? "other addresses" : d.address.c_str(), kind_name(d.kind),
                        static_cast<long long>(d.seconds));
    }
}

void refusal_log_set_clock(int64_t (*now)()) {
    std::lock_guard lock(refusals().mutex);
    refusals().clock = now ? now : system_now;
}

void refusal_log_reset() {
    std::lock_guard lock(refusals().mutex);
    // The new summary starts with next_due_ at its maximum too; the clock stays as set.
    refusals().summary = RepeatSummary{REFUSAL_LOG_INTERVAL, REFUSAL_LOG_KEYS};
}

} // namespace cp
