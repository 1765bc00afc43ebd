/* Cheap repeated logins without weakening the stored hashes: a bounded cache of proven
 * credentials, and a gate that bounds how many memory-hard password hashes run at once.
 * Not part of the host's interface; the password check (mail_users.cpp) and its tests use it.
 * Security: the cache holds, per user, one HMAC-SHA256 tag under a random key made for this
 * process (locked in memory, left out of core dumps) over the user's name, the stored hash and
 * the password. It never holds a password, and a tag is bound to the stored hash, so a changed
 * or removed password no longer matches. Only a full hash that succeeded puts a tag in; a
 * failed check never takes anything out of the cache nor answers from it.
 */
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host::mail_detail {

using CacheClock = std::chrono::steady_clock;

// The proven (user, stored hash, password) triples of the last `ttl`, at most `capacity` of
// them (one per user). Every member may be called from any thread at once.
class CredentialCache {
public:
    using Tag = std::array<unsigned char, 32>;
    using Now = std::function<CacheClock::time_point()>;

    // A fresh random key; `now` is the clock (steady_clock by default, a fake one in tests).
    CredentialCache(std::chrono::seconds ttl, size_t capacity, Now now = {});
    ~CredentialCache();
    CredentialCache(const CredentialCache &) = delete;
    CredentialCache &operator=(const CredentialCache &) = delete;

    // The tag of one proof. The fields are length-prefixed, so no two triples share an input.
    [[nodiscard]] Tag tag(std::string_view user, std::string_view stored, std::string_view password) const;
    // True when `user` proved exactly this `tag` less than `ttl` ago (compared in constant time).
    [[nodiscard]] bool holds(const std::string &user, const Tag &tag);
    // Records a successful full check; replaces the user's earlier tag. When full, expired
    // entries go first, then the one closest to expiry. `ttl`, when given and shorter than
    // the cache's own, bounds this entry's life (a directory user's Cache_Seconds).
    void remember(const std::string &user, const Tag &tag, std::chrono::seconds ttl = std::chrono::seconds::max());
    // Forgets everything (the key stays).
    void clear();
    [[nodiscard]] size_t size();
    // The cached tags, for tests that check what the cache holds.
    [[nodiscard]] std::vector<Tag> tags_for_test();

private:
    struct Entry {
        Tag tag;
        CacheClock::time_point expires;
    };
    unsigned char *key_ = nullptr; // 32 bytes in a page of its own (mlock, MADV_DONTDUMP)
    std::chrono::seconds ttl_;
    size_t capacity_;
    Now now_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

// A counting semaphore for the memory-hard hash: each hash holds its working memory
// (16 MiB for the library's default yescrypt) only while it holds a slot, so the hashing
// memory is `limit` times that, whatever the number of logins waiting.
class HashGate {
public:
    explicit HashGate(int limit);
    // Blocks until a slot is free; the slot is given back when the guard goes.
    class Slot {
    public:
        explicit Slot(HashGate &gate);
        ~Slot();
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;

    private:
        HashGate &gate_;
    };
    // Changes the number of slots (at least 1); waiters see it at once.
    void set_limit(int limit);
    [[nodiscard]] int limit();
    // The most slots ever held at once since the last reset_peak.
    [[nodiscard]] int peak();
    void reset_peak();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int limit_;
    int busy_ = 0;
    int peak_ = 0;
};

// ---- The process-wide instances the password check uses ----------------------------------

inline constexpr std::chrono::seconds kCredentialTtl{600}; // a polling client returns within minutes
inline constexpr size_t kCredentialCapacity = 100000;      // 32-byte tags: a few MiB at most
// One hash at a time by default ([GENERAL] Password_Hashes raises it): 16 MiB of hashing
// memory with yescrypt's default cost. Repeated logins do not hash, so first logins and
// failures are what waits here.
inline constexpr int kDefaultHashLimit = 1;

CredentialCache &credential_cache();
HashGate &hash_gate();

// How the password checks of this process were answered (for tests and statistics).
struct PasswordCheckCounts {
    uint64_t hashes = 0;     // full hashes run (each through the gate)
    uint64_t cache_hits = 0; // successes answered from the cache
    uint64_t cache_misses = 0; // checks of a hashed password the cache could not answer
};
PasswordCheckCounts password_check_counts();

} // namespace host::mail_detail
