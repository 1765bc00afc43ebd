// The short-term blacklist of client addresses (lock 5) and the login-failure lockout of
// user names (lock 6). In memory only.
#include "admission/blacklist.h"

#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/settings.h"
#include "admission/client_key.h"
#include "admission/login_failures.h"
#include "module/log.h"
#include "module/module_state.h"
#include "module/statistics.h"

namespace cp {
namespace {

// Keeps two lists in memory, client addresses to refuse and user names locked for a time, and
// answers whether one is on them. Addresses are reduced by client_key before they are stored, so a
// TcpAddress lookup must pass a key made the same way. An address entry holds when it was added
// and is swept by blacklist_expire; a name holds when its lock ends and is swept by
// account_is_locked. Both lists read time through g_clock.
struct BlacklistEntry {
    int64_t added;
    TcpAddress key; // the client's address, an IPv6 one cut to its /64 (client_key.h)
};

// The whole array is compared for IPv4 too, so the bytes past the address must agree; ipv4_key
// zeroes them by starting from an empty TcpAddress.
bool same_key(const TcpAddress &a, const TcpAddress &b) {
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

TcpAddress ipv4_key(uint32_t address) {
    TcpAddress key{};
    key.family = 4;
    std::memcpy(key.bytes, &address, 4);
    return key;
}

struct LockedAccount {
    std::string name;
    // Fixed when the lock is made, so a later change of lock_seconds leaves it alone, while
    // blacklist entries are aged by the setting in force.
    int64_t expires;
};

// Entries are appended and never reordered, so the oldest stays first. A key added twice has two
// entries and is listed until the later one goes.
std::vector<BlacklistEntry> g_blacklist;
std::vector<LockedAccount> g_locked_accounts;

int64_t system_now() { return static_cast<int64_t>(std::time(nullptr)); }
int64_t (*g_clock)() = system_now;

// Reads the list, so lock 5 must be held. Only an add can raise the size, so only blacklist_add
// passes true.
void report_blacklist_size(bool peak) {
    stat_update(STAT_BLACKLIST_CURRENT, static_cast<int>(g_blacklist.size()));
    if (peak)
        stat_update(STAT_BLACKLIST_PEAK, static_cast<int>(g_blacklist.size()));
}

} // namespace

void blacklist_add(PopSession &session) {
    if (!settings().blacklist_enabled)
        return;
    bool added = false;
    {
        LockGuard guard(LOCK_BLACKLIST, SITE_BLACKLIST_ADD);
        // A full list drops the newcomer rather than an old entry, and added stays false so
        // nothing is logged.
        if (g_blacklist.size() < BLACKLIST_MAX_ENTRIES) {
            TcpAddress key{};
            if (!client_key(session.peer_text, key))
                key = ipv4_key(0); // no address to speak of: listed as 0.0.0.0, as it always was
            g_blacklist.push_back({g_clock(), key});
            report_blacklist_size(true);
            added = true;
        }
    }
    // Logged after the guard's block has ended, so this function does not hold lock 5 while the
    // message is written.
    if (added)
        log_message(session.console_item, "Host %s added to short-term blacklist", session.peer_text);
}

// A linear search that ignores age: an entry past its time still counts until blacklist_expire
// removes it.
int blacklist_contains_locked(const TcpAddress &key) {
    for (const auto &entry : g_blacklist)
        if (same_key(entry.key, key))
            return 1;
    return 0;
}

int blacklist_contains_locked(uint32_t address) { return blacklist_contains_locked(ipv4_key(address)); }

int blacklist_contains(const TcpAddress &key) {
    LockGuard guard(LOCK_BLACKLIST, SITE_BLACKLIST_CONTAINS);
    return blacklist_contains_locked(key);
}

int blacklist_contains(uint32_t address) { return blacklist_contains(ipv4_key(address)); }

void blacklist_expire() {
    LockGuard guard(LOCK_BLACKLIST, SITE_BLACKLIST_EXPIRE);
    if (g_blacklist.empty())
        return;
    if (!settings().blacklist_enabled) {
        g_blacklist.clear();
        return;
    }
    const int64_t now = g_clock();
    // With blacklist_seconds at 60, an entry added at 1000 is kept at 1060 and removed at 1061.
    std::erase_if(g_blacklist,
                  [&](const BlacklistEntry &e) { return now - e.added > settings().blacklist_seconds; });
    report_blacklist_size(false);
}

int account_is_locked(const char *name) {
    LockGuard guard(LOCK_ACCOUNTS, SITE_ACCOUNT_IS_LOCKED);
    const int64_t now = g_clock();
    // A lock ending at 1060 still holds at 1060 and is dropped at 1061.
    std::erase_if(g_locked_accounts, [&](const LockedAccount &a) { return a.expires < now; });
    for (const auto &account : g_locked_accounts)
        if (strcasecmp(account.name.c_str(), name) == 0)
            return 1;
    return 0;
}

int lock_account(const char *name) {
    if (account_is_locked(name))
        return 0;
    LockedAccount account{name, g_clock() + settings().lock_seconds};
    LockGuard guard(LOCK_ACCOUNTS, SITE_LOCK_ACCOUNT);
    g_locked_accounts.push_back(std::move(account));
    return 1;
}

std::string blacklist_text() {
    std::string text;
    LockGuard guard(LOCK_BLACKLIST, SITE_ADMIN_BLACKLIST);
    const int64_t now = g_clock();
    for (const auto &entry : g_blacklist) {
        char address[TCP_PEER_TEXT_SIZE] = "?";
        (void)tcp_address_to_string(&entry.key, address, sizeof address);
        const int64_t left = entry.added + settings().blacklist_seconds - now;
        text += std::string(address) + (entry.key.family == 6 ? "/" + std::to_string(CLIENT_IPV6_PREFIX) : "") + " " +
                std::to_string(left > 0 ? left : 0) + "\n";
    }
    return text;
}

std::string locked_accounts_text() {
    std::string text;
    LockGuard guard(LOCK_ACCOUNTS, SITE_ADMIN_ACCOUNTS);
    const int64_t now = g_clock();
    for (const auto &account : g_locked_accounts) {
        const int64_t left = account.expires - now;
        text += account.name + " " + std::to_string(left > 0 ? left : 0) + "\n";
    }
    return text;
}

int blacklist_clear() {
    LockGuard guard(LOCK_BLACKLIST, SITE_ADMIN_BLACKLIST);
    const int removed = static_cast<int>(g_blacklist.size());
    g_blacklist.clear();
    report_blacklist_size(false);
    return removed;
}

int locked_accounts_clear() {
    LockGuard guard(LOCK_ACCOUNTS, SITE_ADMIN_ACCOUNTS);
    const int removed = static_cast<int>(g_locked_accounts.size());
    g_locked_accounts.clear();
    return removed;
}

void abuse_lists_reset() {
    login_failures_reset();
    {
        // The block releases lock 5 before lock 6 is taken, so this function never holds both.
        LockGuard guard(LOCK_BLACKLIST, SITE_BLACKLIST_EXPIRE);
        g_blacklist.clear();
    }
    LockGuard guard(LOCK_ACCOUNTS, SITE_LOCK_ACCOUNT);
    g_locked_accounts.clear();
}

void abuse_lists_set_clock(int64_t (*now)()) { g_clock = now ? now : system_now; }

} // namespace cp
