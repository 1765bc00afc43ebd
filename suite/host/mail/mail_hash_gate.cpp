/* The gate in front of the memory-hard password hash: at most `limit` hashes at once.
 */
#include "mail_credentials.h"

namespace host::mail_detail {

HashGate::HashGate(int limit) : limit_(limit < 1 ? 1 : limit) {}

// Blocks until a slot is free. The condition is checked again after every wake-up, so spurious
// ones do no harm.
HashGate::Slot::Slot(HashGate &gate) : gate_(gate) {
    std::unique_lock lock(gate_.mutex_);
    gate_.freed_.wait(lock, [&] { return gate_.busy_ < gate_.limit_; });
    if (++gate_.busy_ > gate_.peak_)
        gate_.peak_ = gate_.busy_;
}

HashGate::Slot::~Slot() {
    {
        std::lock_guard lock(gate_.mutex_);
        --gate_.busy_;
    }
    // Notifies after unlocking, so the woken thread need not wait for the mutex.
    gate_.freed_.notify_one();
}

void HashGate::set_limit(int limit) {
    {
        std::lock_guard lock(mutex_);
        limit_ = limit < 1 ? 1 : limit;
    }
    // A higher limit may admit several waiters; a lower one leaves running hashes alone.
    freed_.notify_all();
}

int HashGate::limit() {
    std::lock_guard lock(mutex_);
    return limit_;
}

int HashGate::peak() {
    std::lock_guard lock(mutex_);
    return peak_;
}

void HashGate::reset_peak() {
    std::lock_guard lock(mutex_);
    // Hashes still running count towards the new peak.
    peak_ = busy_;
}

HashGate &hash_gate() {
    static HashGate gate(kDefaultHashLimit);
    return gate;
}

} // namespace host::mail_detail
