/* Failed logins counted per client address across its sessions, so that guessing spread over
 * many connections (one guess each) ends on the short-term blacklist as a session's own three
 * failures do. A window opens with an address's first failure and lasts
 * Address_Failure_Window seconds; the failure that brings its count to Address_Failure_Limit
 * blacklists the address. Whitelisted addresses (ACL flag 4) are not counted; a limit of 0
 * turns the count off.
 *
 * Thread-safe (a mutex of its own, a leaf: it may be taken under any module lock).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace cp {

// Addresses told apart at once; past that, windows that have ended are forgotten first, and a
// new address that still finds no room is not counted (its sessions keep their own limit).
constexpr size_t LOGIN_FAILURE_ADDRESSES = 10000;

// What one failure means for its address.
struct AddressFailure {
    int count = 0;      // failures from the address in its current window, this one included; 0: not counted
    bool limit = false; // the count has reached the limit: the address is to be refused
};

// The bookkeeping, on a clock the caller passes (seconds). Not thread-safe.
class FailureCounter {
  public:
    explicit FailureCounter(size_t max_addresses) : max_addresses_(max_addresses) {}

    // Counts one failure from `address` at `now` under `limit` failures per `window` seconds.
    [[nodiscard]] AddressFailure add(const std::string &address, int64_t now, int limit, int window,
                                     bool whitelisted);

    [[nodiscard]] size_t addresses() const { return windows_.size(); }

  private:
    struct Window {
        int64_t start;
        int count;
    };
    void forget_ended(int64_t now, int window);

    size_t max_addresses_;
    std::unordered_map<std::string, Window> windows_;
};

// Counts a failed login from the client `address` with the current settings.
[[nodiscard]] AddressFailure login_failure_from(const char *address, bool whitelisted);
// Test hooks: the clock (null restores time()) and an empty record.
void login_failures_set_clock(int64_t (*now)());
void login_failures_reset();

} // namespace cp
