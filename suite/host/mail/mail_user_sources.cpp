/* The sources of users in their configured order, the cache of directory answers, directory
 * and PAM password checks, and the logins deferred because a source was unavailable.
 * Security: the credentials cache keys directory and PAM users apart from the user list's
 * (a NUL byte, which no user name holds, separates the source from the name), so that a
 * name in two sources never shares a proof; only found entries are cached, never "unknown".
 */
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "mail_credentials.h"
#include "mail_internal.h"
#include "mail_ldap.h"
#include "mail_off_thread.h"
#include "mail_pam.h"
#include "mail_user_sources.h"

namespace host {
using namespace mail_detail;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kEntryCacheCapacity = 100000;

// What users_configure set up; replaced whole, so a lookup keeps the one it started with.
struct Sources {
    UserSourceSettings settings;
    std::unique_ptr<LdapDirectory> ldap;
    std::unique_ptr<OffThread> ldap_threads;
    std::unique_ptr<OffThread> pam_threads;
};

std::shared_mutex g_sources_mutex;
std::shared_ptr<Sources> g_sources = std::make_shared<Sources>();

std::shared_ptr<Sources> sources() {
    std::shared_lock lock(g_sources_mutex);
    return g_sources;
}

std::mutex g_log_mutex;
std::function<void(const std::string &, bool)> g_log;

void log_line(const std::string &line, bool problem) {
    std::function<void(const std::string &, bool)> log;
    {
        std::lock_guard lock(g_log_mutex);
        log = g_log;
    }
    if (log)
        log(line, problem);
    else
        std::fprintf(stderr, "corvane: %s\n", line.c_str());
}

std::atomic<uint64_t> g_unavailable{0};
std::atomic<uint64_t> g_deferred{0};
std::atomic<bool> g_directory_down{false};

// A directory trouble is logged when it begins and when it ends, not at every lookup.
void directory_trouble(const std::string &why) {
    g_unavailable.fetch_add(1, std::memory_order_relaxed);
    if (!g_directory_down.exchange(true))
        log_line("user source unavailable: " + why, true);
}

void directory_fine() {
    if (g_directory_down.exchange(false))
        log_line("user source reachable again", false);
}

// Found directory and PAM entries, by source and name (folded), for Cache_Seconds.
struct EntryCache {
    struct Entry {
        UserRecord user;
        Clock::time_point expires;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;

    static std::string key(UserSourceKind kind, bool address, std::string_view name) {
        std::string k = std::to_string(static_cast<int>(kind)) + (address ? "a" : "l") + '\0';
        for (char c : name)
            k += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return k;
    }
    bool get(const std::string &k, UserRecord &out) {
        std::lock_guard lock(mutex);
        auto it = entries.find(k);
        if (it == entries.end())
            return false;
        if (it->second.expires <= Clock::now()) {
            entries.erase(it);
            return false;
        }
        out = it->second.user;
        return true;
    }
    void put(const std::string &k, const UserRecord &user, int seconds) {
        if (seconds <= 0)
            return;
        std::lock_guard lock(mutex);
        if (entries.size() >= kEntryCacheCapacity)
            entries.clear(); // a flood of names: start over rather than grow
        entries[k] = Entry{user, Clock::now() + std::chrono::seconds(seconds)};
    }
    void clear() {
        std::lock_guard lock(mutex);
        entries.clear();
    }
};

EntryCache &entry_cache() {
    static EntryCache cache;
    return cache;
}

thread_local bool t_login_deferred = false;

// One source's answer for `name`.
UserAnswer ask(Sources &s, UserSourceKind kind, std::string_view name, bool address, UserRecord &out,
               std::string &error) {
    if (kind == UserSourceKind::file) {
        if (auto found = find_user(name)) {
            out = std::move(*found);
            return UserAnswer::found;
        }
        // An unreadable list says nothing about the name.
        return user_list_readable(error) ? UserAnswer::unknown : UserAnswer::temporary;
    }
    const std::string key = EntryCache::key(kind, address, name);
    if (entry_cache().get(key, out))
        return UserAnswer::found;
    DirectoryResult result = DirectoryResult::unavailable;
    std::string why;
    if (kind == UserSourceKind::ldap && s.ldap) {
        s.ldap_threads->run([&] { result = s.ldap->find(name, address, out, why); });
        if (result != DirectoryResult::unavailable)
            directory_fine();
    } else if (kind == UserSourceKind::pam) {
        // The name service may itself ask a directory: off the session's stack too.
        s.pam_threads->run([&] { result = pam_find(s.settings.pam, name, out, why); });
    } else {
        why = "the directory is not configured";
    }
    switch (result) {
    case DirectoryResult::ok:
        entry_cache().put(key, out, s.settings.cache_seconds);
        return UserAnswer::found;
    case DirectoryResult::no:
        if (!why.empty())
            log_line("user " + std::string(name) + " not usable: " + why, true);
        return UserAnswer::unknown;
    case DirectoryResult::unavailable:
        break;
    }
    error = why;
    directory_trouble(why);
    return UserAnswer::temporary;
}

// The credentials cache's name for a directory or PAM user.
std::string cache_key(const UserRecord &user) {
    return std::string(user_source_name(user.source)) + '\0' + user.name;
}

} // namespace

const char *user_source_name(UserSourceKind kind) {
    switch (kind) {
    case UserSourceKind::file: return "file";
    case UserSourceKind::ldap: return "ldap";
    case UserSourceKind::pam: return "pam";
    }
    return "?";
}

bool user_source_built(UserSourceKind kind) {
    return kind == UserSourceKind::file || (kind == UserSourceKind::ldap && ldap_built()) ||
           (kind == UserSourceKind::pam && pam_built());
}

void users_configure(const UserSourceSettings &settings) {
    auto fresh = std::make_shared<Sources>();
    fresh->settings = settings;
    if (fresh->settings.sources.empty())
        fresh->settings.sources = {UserSourceKind::file};
    for (UserSourceKind kind : fresh->settings.sources) {
        if (kind == UserSourceKind::ldap && !fresh->ldap) {
            fresh->ldap = std::make_unique<LdapDirectory>(settings.ldap);
            fresh->ldap_threads = std::make_unique<OffThread>(std::max(1, settings.ldap.pool_size));
        }
        if (kind == UserSourceKind::pam && !fresh->pam_threads)
            fresh->pam_threads = std::make_unique<OffThread>(std::max(1, settings.pam.threads));
    }
    {
        std::unique_lock lock(g_sources_mutex);
        g_sources = std::move(fresh);
    }
    entry_cache().clear();
    g_directory_down = false;
}

UserSourceSettings users_configured() { return sources()->settings; }

void users_set_log(std::function<void(const std::string &, bool)> log) {
    std::lock_guard lock(g_log_mutex);
    g_log = std::move(log);
}

UserSourceCounts user_source_counts() {
    return {g_unavailable.load(std::memory_order_relaxed), g_deferred.load(std::memory_order_relaxed)};
}

namespace mail_detail {

UserAnswer lookup_user(std::string_view name, UserRecord &out, std::string &error, bool address) {
    if (base_dir().empty()) {
        error = "mail services not initialised";
        return UserAnswer::temporary;
    }
    auto s = sources();
    for (UserSourceKind kind : s->settings.sources) {
        UserAnswer answer = ask(*s, kind, name, address, out, error);
        // A source that cannot answer stops the search: a later source must not answer for
        // a name the unavailable one may hold.
        if (answer != UserAnswer::unknown)
            return answer;
    }
    error = "no such user: " + std::string(name);
    return UserAnswer::unknown;
}

PasswordAnswer source_password(const UserRecord &user, const std::string &password, std::string &error) {
    auto s = sources();
    CredentialCache &cache = credential_cache();
    const std::string key = cache_key(user);
    // Bind and PAM proofs are bound to the entry (a new entry of the same name proves
    // afresh); a compared one to the stored hash, so a changed password there ends it.
    const std::string stored = user.source == UserSource::ldap && !s->settings.ldap.compare ? "bind\n" + user.dn
                               : user.source == UserSource::ldap                            ? "hash\n" + user.secret
                                                                                            : std::string("pam");
    auto tag = cache.tag(key, stored, password);
    if (cache.holds(key, tag))
        return PasswordAnswer::right;
    DirectoryResult result = DirectoryResult::unavailable;
    if (user.source == UserSource::ldap && s->ldap) {
        s->ldap_threads->run([&] { result = s->ldap->verify(user, password, error); });
        if (result != DirectoryResult::unavailable)
            directory_fine();
    } else if (user.source == UserSource::pam && s->pam_threads) {
        s->pam_threads->run([&] { result = pam_verify(s->settings.pam, user.name, password, error); });
    } else {
        error = "the source of " + user.name + " is no longer configured";
    }
    switch (result) {
    case DirectoryResult::ok:
        if (s->settings.cache_seconds > 0)
            cache.remember(key, tag, std::chrono::seconds(s->settings.cache_seconds));
        return PasswordAnswer::right;
    case DirectoryResult::no:
        return PasswordAnswer::wrong;
    case DirectoryResult::unavailable:
        break;
    }
    directory_trouble(error);
    return PasswordAnswer::temporary;
}

void defer_login(std::string_view name, const std::string &why) {
    t_login_deferred = true;
    g_deferred.fetch_add(1, std::memory_order_relaxed);
    log_line("login of " + std::string(name) + " refused for now (not a password failure): " + why, true);
}

bool take_deferred_login() {
    bool deferred = t_login_deferred;
    t_login_deferred = false;
    return deferred;
}

void forget_deferred_login() { t_login_deferred = false; }

} // namespace mail_detail

int users_show(const std::string &name, UserShown &out, std::string &error) {
    try {
        UserRecord user;
        switch (lookup_user(name, user, error, true)) {
        case UserAnswer::found: break;
        case UserAnswer::unknown: return 1;
        case UserAnswer::temporary: return 2;
        }
        out = UserShown{};
        out.source = user_source_name(user.source);
        out.name = user.name;
        out.maildrop = mail_root() + "/" + (user.mailbox.empty() ? user.name : user.mailbox);
        out.entry = user.dn;
        out.addresses = user.addresses;
        return 0;
    } catch (const std::exception &e) {
        error = e.what();
        return 2;
    }
}

bool directory_check(std::vector<DirectoryStep> &steps) {
    auto s = sources();
    if (!s->ldap)
        return true;
    bool ok = false;
    s->ldap_threads->run([&] { ok = s->ldap->check(steps); });
    return ok;
}

} // namespace host
