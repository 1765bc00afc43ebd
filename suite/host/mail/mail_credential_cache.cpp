/* The credentials cache: HMAC-SHA256 tags of proven logins under a per-process random key.
 * Security: the key lives in one page that is locked against swapping and left out of core
 * dumps, and is wiped when the cache goes; tags are compared in constant time.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mail_credentials.h"

namespace host::mail_detail {
namespace {

constexpr size_t kKeySize = 32;

size_t page_size() {
    long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

// A fresh key in a page of its own. Without a random key there is no safe cache: abort.
unsigned char *new_key() {
    void *page = ::mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::abort();
    (void)::mlock(page, page_size());              // best effort: the limit may be small
    (void)::madvise(page, page_size(), MADV_DONTDUMP);
    auto *key = static_cast<unsigned char *>(page);
    if (RAND_priv_bytes(key, kKeySize) != 1)
        std::abort();
    return key;
}

void add_field(EVP_MAC_CTX *ctx, std::string_view field) {
    uint64_t length = field.size();
    unsigned char prefix[8];
    for (int i = 0; i < 8; ++i)
        prefix[i] = static_cast<unsigned char>(length >> (8 * i));
    EVP_MAC_update(ctx, prefix, sizeof prefix);
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char *>(field.data()), field.size());
}

} // namespace

CredentialCache::CredentialCache(std::chrono::seconds ttl, size_t capacity, Now now)
    : key_(new_key()), ttl_(ttl), capacity_(capacity < 1 ? 1 : capacity),
      now_(now ? std::move(now) : Now([] { return CacheClock::now(); })) {}

CredentialCache::~CredentialCache() {
    OPENSSL_cleanse(key_, kKeySize);
    ::munmap(key_, page_size());
}

CredentialCache::Tag CredentialCache::tag(std::string_view user, std::string_view stored,
                                          std::string_view password) const {
    Tag out{};
    static EVP_MAC *const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr); // once: fetching is a lookup
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    size_t length = 0;
    bool ok = ctx && EVP_MAC_init(ctx, key_, kKeySize, params) == 1;
    if (ok) {
        add_field(ctx, user);
        add_field(ctx, stored);
        add_field(ctx, password);
        ok = EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1 && length == out.size();
    }
    EVP_MAC_CTX_free(ctx);
    if (!ok)
        std::abort(); // HMAC-SHA256 is always there in OpenSSL 3; a broken library is no place to go on
    return out;
}

bool CredentialCache::holds(const std::string &user, const Tag &tag) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(user);
    if (it == entries_.end())
        return false;
    if (it->second.expires <= now_()) {
        entries_.erase(it);
        return false;
    }
    return CRYPTO_memcmp(it->second.tag.data(), tag.data(), tag.size()) == 0;
}

void CredentialCache::remember(const std::string &user, const Tag &tag, std::chrono::seconds ttl) {
    std::lock_guard lock(mutex_);
    auto now = now_();
    if (entries_.size() >= capacity_ && entries_.find(user) == entries_.end()) {
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.expires <= now ? entries_.erase(it) : std::next(it);
        if (entries_.size() >= capacity_) {
            auto soonest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->second.expires < soonest->second.expires)
                    soonest = it;
            entries_.erase(soonest);
        }
    }
    entries_[user] = Entry{tag, now + std::min(ttl, ttl_)};
}

void CredentialCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

size_t CredentialCache::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<CredentialCache::Tag> CredentialCache::tags_for_test() {
    std::lock_guard lock(mutex_);
    std::vector<Tag> out;
    for (const auto &[user, entry] : entries_)
        out.push_back(entry.tag);
    return out;
}

CredentialCache &credential_cache() {
    static CredentialCache cache(kCredentialTtl, kCredentialCapacity);
    return cache;
}

} // namespace host::mail_detail
