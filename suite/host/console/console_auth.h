/* Who may use the web console: the one-time login token, the sessions it opens and the
 * anti-forgery token of every form.
 *
 * Security: tokens and session ids are 32 random bytes (OpenSSL's RAND_bytes) in hex and are
 * compared in constant time; a login token works once and for 15 minutes at most; each form's
 * anti-forgery token is an HMAC of its action under the session's own secret. Thread-safe.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

class ConsoleAuth {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConsoleAuth(int idle_seconds) : idle_(idle_seconds) {}

    // A fresh login token; any earlier one stops working.
    [[nodiscard]] std::string issue_login_token();
    // Redeems a login token once: the new session's id, or nothing.
    [[nodiscard]] std::optional<std::string> redeem(const std::string &token);
    // True while `session` is live; the request counts as activity.
    [[nodiscard]] bool touch(const std::string &session);
    void end(const std::string &session);
    // Sessions idle past the time-out, removed now.
    [[nodiscard]] std::vector<std::string> expire();

    // The anti-forgery token of the form posting to `action` in `session` ("" when none).
    [[nodiscard]] std::string form_token(const std::string &session, const std::string &action);
    [[nodiscard]] bool check_form_token(const std::string &session, const std::string &action,
                                        const std::string &token);

private:
    struct Session {
        std::string secret;
        Clock::time_point last_seen;
    };
    std::mutex mutex_;
    std::string login_token_;
    Clock::time_point login_issued_{};
    std::map<std::string, Session> sessions_;
    std::chrono::seconds idle_;
};

// 32 random bytes as 64 hex digits.
[[nodiscard]] std::string random_hex_token();
// Constant-time equality of two texts.
[[nodiscard]] bool same_secret(const std::string &a, const std::string &b);

} // namespace host
