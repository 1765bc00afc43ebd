// Login tokens, console sessions and anti-forgery tokens.
#include "console_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace host {
namespace {

constexpr auto kLoginLifetime = std::chrono::minutes(15);
// Reaching this limit does not refuse a login; redeem drops the session idle the longest.
constexpr size_t kMaxSessions = 8;

// Two lower-case digits per byte, high half first: 0xA7 gives "a7".
std::string hex(const unsigned char *bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

} // namespace

// 32 random bytes give 64 characters. It throws when RAND_bytes fails, so no predictable token is
// handed out.
std::string random_hex_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes for a console token");
    return hex(bytes, sizeof bytes);
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. Empty strings never match,
// so an unset secret cannot be met by an empty one.
bool same_secret(const std::string &a, const std::string &b) {
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Only one login token exists at a time; a new one replaces the last. It is generated before the
// lock, so a throw leaves the old token in force.
std::string ConsoleAuth::issue_login_token() {
    std::string token = random_hex_token();
    std::lock_guard lock(mutex_);
    login_token_ = token;
    login_issued_ = Clock::now();
    return token;
}

// A wrong token leaves the stored one usable; a correct one in time is cleared and so works once.
std::optional<std::string> ConsoleAuth::redeem(const std::string &token) {
    std::lock_guard lock(mutex_);
    if (login_token_.empty() || !same_secret(token, login_token_) || Clock::now() - login_issued_ > kLoginLifetime)
        return std::nullopt;
    login_token_.clear();
    if (sessions_.size() >= kMaxSessions) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second.last_seen < oldest->second.last_seen)
                oldest = it;
        sessions_.erase(oldest);
    }
    std::string id = random_hex_token();
    // The second random value stays on the server as the key for form_token; the caller gets only
    // the id.
    sessions_[id] = {random_hex_token(), Clock::now()};
    return id;
}

// Each successful call restarts the idle period. A session past it is refused here but stays in
// the map until expire, end or redeem removes it.
bool ConsoleAuth::touch(const std::string &session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end() || Clock::now() - it->second.last_seen > idle_)
        return false;
    it->second.last_seen = Clock::now();
    return true;
}

void ConsoleAuth::end(const std::string &session) {
    std::lock_guard lock(mutex_);
    sessions_.erase(session);
}

// Returns the removed ids so that the caller can tell which sessions have ended.
std::vector<std::string> ConsoleAuth::expire() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> gone;
    const auto now = Clock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.last_seen > idle_) {
            gone.push_back(it->first);
            // erase returns the next element; advancing the erased iterator would be undefined.
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

// The token is an HMAC-SHA256 of the action under the session's secret, so nothing is stored per
// form and a token for one action fails for another. An unknown session gives an empty string.
std::string ConsoleAuth::form_token(const std::string &session, const std::string &action) {
    std::string secret;
    {
        // The lock covers only the copying of the secret; the HMAC runs without it.
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(session);
        if (it == sessions_.end())
            return {};
        secret = it->second.secret;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char *>(action.data()), action.size(), mac, &length))
        return {};
    return hex(mac, length);
}

// Recomputes the token, and an empty result, meaning no session or a failed HMAC, is refused.
bool ConsoleAuth::check_form_token(const std::string &session, const std::string &action, const std::string &token) {
    std::string expected = form_token(session, action);
    return !expected.empty() && same_secret(expected, token);
}

} // namespace host
