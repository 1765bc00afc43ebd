/* The directory client: connections (URIs tried in order, StartTLS, certificate checks,
 * time-outs), the pool that bounds them, searches for users and the two ways of checking a
 * password.
 * Security: the filter value is escaped by the library (RFC 4515); the service password and
 * user passwords go only into bind requests; result texts from the server are not echoed
 * into replies, only into the administrator's log.
 */
#include "mail_ldap.h"

#include <ldap.h>
#include <strings.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>

namespace host::mail_detail {
namespace {

// Failures that say nothing about the user: the server is gone, slow or refusing work.
bool connection_trouble(int rc) {
    // Codes left out of this list, such as LDAP_INVALID_CREDENTIALS, count as the directory's own
    // answer and become "no". Adding a code here makes search and verify report unavailable for it
    // and lets with_connection retry.
    return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT || rc == LDAP_UNAVAILABLE ||
           rc == LDAP_BUSY || rc == LDAP_OTHER || rc == LDAP_LOCAL_ERROR || rc == LDAP_NO_MEMORY ||
           rc == LDAP_ADMINLIMIT_EXCEEDED || rc == LDAP_TIMELIMIT_EXCEEDED || rc == LDAP_UNWILLING_TO_PERFORM ||
           rc == LDAP_NO_SUCH_OBJECT; // the search base is missing: a setting or the server is wrong
}

std::string reason(int rc) { return ldap_err2string(rc); }

// Compared without regard to case; anything but "base" and "one", an empty or misspelt setting
// included, means the whole subtree.
int scope_of(const std::string &scope) {
    if (strcasecmp(scope.c_str(), "base") == 0)
        return LDAP_SCOPE_BASE;
    if (strcasecmp(scope.c_str(), "one") == 0)
        return LDAP_SCOPE_ONELEVEL;
    return LDAP_SCOPE_SUBTREE;
}

// Copies each value by its length, so a value may hold NUL bytes. The result is empty for an unset
// attribute setting and for an attribute the entry lacks; callers need not tell these apart.
std::vector<std::string> values_of(LDAP *ld, LDAPMessage *entry, const std::string &attribute) {
    std::vector<std::string> out;
    if (attribute.empty())
        return out;
    berval **values = ldap_get_values_len(ld, entry, attribute.c_str());
    if (!values)
        return out;
    for (berval **v = values; *v; ++v)
        out.emplace_back((*v)->bv_val, (*v)->bv_len);
    ldap_value_free_len(values);
    return out;
}

// At least one second: a setting of 0 or -5 gives 1, so no call is made with a zero or negative
// limit.
timeval seconds(int n) { return timeval{n < 1 ? 1 : n, 0}; }

} // namespace

// mail_ldap_missing.cpp defines the same functions for a build without the library, so exactly one
// of the two can be linked.
bool ldap_built() { return true; }

// One pass over the filter: the escaped value is appended and never scanned again, so a "%u"
// inside a name stays text. "(uid=%u)" with "a*b" gives "(uid=a\2Ab)".
std::string ldap_filter_with(std::string_view filter, std::string_view value) {
    std::string escaped;
    // Every entry has an objectClass, so its negated presence test is false for all of them.
    // Without this, a filter such as "(uid=%u*)" would match every user for an empty name.
    if (value.empty())
        return "(!(objectClass=*))";
    berval in{static_cast<ber_len_t>(value.size()), const_cast<char *>(value.data())};
    berval out{0, nullptr};
    if (ldap_bv2escaped_filter_value(&in, &out) == 0 && out.bv_val) {
        escaped.assign(out.bv_val, out.bv_len);
        ber_memfree(out.bv_val);
    } else {
        return "(!(objectClass=*))"; // matches nothing rather than something unescaped
    }
    std::string result;
    for (size_t i = 0; i < filter.size(); ++i) {
        // "%%" is consumed as a pair, so "%%u" yields the text "%u" and not the name. A "%" at the
        // end or before another character is copied as it stands.
        if (filter[i] == '%' && i + 1 < filter.size() && filter[i + 1] == 'u') {
            result += escaped;
            ++i;
        } else if (filter[i] == '%' && i + 1 < filter.size() && filter[i + 1] == '%') {
            result += '%';
            ++i;
        } else {
            result += filter[i];
        }
    }
    return result;
}

LdapDirectory::LdapDirectory(LdapSettings settings) : settings_(std::move(settings)) {
    // With a size of 0, take would find the pool full before the first connection and time out on
    // every call.
    if (settings_.pool_size < 1)
        settings_.pool_size = 1;
    // The library's global state (its options, the TLS library) is set up on first use, which
    // must not be two threads at once: here, while the host configures its users before its
    // threads start. The global defaults are the strict ones too.
    const int version = LDAP_VERSION3;
    ldap_set_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    const int is_server = 0;
    // Builds a new client context (0 means not a server) from the TLS options set so far, so it
    // has to come after them.
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_NEWCTX, &is_server);
}

// Closes idle connections only. One that is out with a caller is not in idle_, so no call may
// still be running when the object goes away.
LdapDirectory::~LdapDirectory() {
    for (Connection &c : idle_)
        ldap_unbind_ext_s(c.ld, nullptr, nullptr);
}

// True only with a connection already bound as the service. On every failure the handle is freed
// and c.ld is null, so the caller's give(c, false) just returns the slot and does not free twice.
bool LdapDirectory::open(Connection &c, std::string &error) {
    c = Connection{};
    LDAP *ld = nullptr;
    // Only parses the URIs and allocates the handle; no server is contacted yet, so a failure here
    // points at the setting and not at the network.
    int rc = ldap_initialize(&ld, settings_.uri.c_str());
    if (rc != LDAP_SUCCESS || !ld) {
        error = "cannot use the directory URI " + settings_.uri + ": " + reason(rc);
        return false;
    }
    const int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // The library follows referrals by default, which would take searches to servers that are not
    // in the settings.
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // A signal that interrupts a wait restarts it instead of failing the operation.
    ldap_set_option(ld, LDAP_OPT_RESTART, LDAP_OPT_ON);
    const timeval limit = seconds(settings_.timeout_seconds);
    // The first limit covers connecting, the second the wait for an answer in the synchronous
    // calls.
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
    // The server's certificate is always checked, host name included; TLS 1.2 at least.
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    const int tls12 = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
    ldap_set_option(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &tls12);
    if (!settings_.ca_file.empty())
        ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, settings_.ca_file.c_str());
    const int is_server = 0;
    // Last of the TLS options: the certificate demand, minimum version and CA file take effect in
    // the context built here.
    ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server);
    // Done before the bind so that the service password travels encrypted. A failure closes the
    // connection; there is no fallback to plain text.
    if (settings_.start_tls) {
        rc = ldap_start_tls_s(ld, nullptr, nullptr);
        if (rc != LDAP_SUCCESS) {
            error = "StartTLS with the directory (" + settings_.uri + ") failed: " + reason(rc);
            ldap_unbind_ext_s(ld, nullptr, nullptr);
            return false;
        }
    }
    c.ld = ld;
    rc = bind_service(c);
    if (rc != LDAP_SUCCESS) {
        // The connection itself is made by the first operation: the bind.
        if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT)
            error = "cannot reach the directory at " + settings_.uri + ": " + reason(rc);
        else
            error = "the directory (" + settings_.uri + ") refused the service bind" +
                    (settings_.bind_dn.empty() ? std::string() : " as " + settings_.bind_dn) + ": " + reason(rc);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        c = Connection{};
        return false;
    }
    return true;
}

// as_service follows the outcome, so after a failed bind ready will not take the connection for
// the service's.
int LdapDirectory::bind_service(Connection &c) {
    berval cred{static_cast<ber_len_t>(settings_.bind_password.size()), settings_.bind_password.data()};
    // No service account: an anonymous bind, which also ends a user's identity on the connection.
    int rc = ldap_sasl_bind_s(c.ld, settings_.bind_dn.empty() ? "" : settings_.bind_dn.c_str(), LDAP_SASL_SIMPLE,
                              settings_.bind_dn.empty() ? nullptr : &cred, nullptr, nullptr, nullptr);
    c.as_service = rc == LDAP_SUCCESS;
    return rc;
}

// Reserves one of pool_size slots. With nothing idle it returns an empty Connection and leaves
// connecting to ready, outside the lock, so a slow server does not block other threads here. Each
// success must be paired with exactly one give; a failure reserves nothing.
bool LdapDirectory::take(Connection &c, std::string &error) {
    std::unique_lock lock(mutex_);
    // One deadline for the whole wait, so wake-ups that find the pool full again do not extend it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.timeout_seconds < 1 ? 1 : settings_.timeout_seconds);
    while (idle_.empty() && open_ >= settings_.pool_size)
        if (freed_.wait_until(lock, until) == std::cv_status::timeout && idle_.empty() && open_ >= settings_.pool_size) {
            error = "all " + std::to_string(settings_.pool_size) + " directory connections stayed busy";
            return false;
        }
    if (!idle_.empty()) {
        // The connection returned last is reused first, as it has idled for the shortest time.
        c = idle_.back();
        idle_.pop_back();
    } else {
        c = Connection{};
        ++open_;
    }
    return true;
}

// A healthy connection becomes idle and stays counted in open_; otherwise the slot itself is
// released, also when no handle was ever opened. With pool_size 2 and both out, one unhealthy
// return lowers open_ to 1 and a waiter may connect anew.
void LdapDirectory::give(Connection &c, bool healthy) {
    {
        std::lock_guard lock(mutex_);
        if (healthy && c.ld) {
            idle_.push_back(c);
        } else {
            if (c.ld)
                ldap_unbind_ext_s(c.ld, nullptr, nullptr);
            --open_;
        }
    }
    c = Connection{};
    // Either way room for one taker appeared, so one waiter is woken, after the lock is released
    // so that it can get it at once.
    freed_.notify_one();
}

// Brings a taken connection to the service identity: an empty one is opened, which binds too, and
// one that verify left bound as a user is bound again. Otherwise the next search would run with
// that user's rights.
bool LdapDirectory::ready(Connection &c, std::string &error) {
    if (!c.ld)
        return open(c, error);
    if (c.as_service)
        return true;
    int rc = bind_service(c);
    if (rc == LDAP_SUCCESS)
        return true;
    error = "the directory refused the service bind: " + reason(rc);
    return false;
}

// Runs `op` (Connection&, int &rc) -> DirectoryResult on a pooled connection. A connection
// that fails with connection trouble may be one the server dropped while it idled: one more
// try on a fresh connection, then unavailable.
template <class Op> DirectoryResult LdapDirectory::with_connection(Op op, std::string &error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Connection c;
        if (!take(c, error))
            return DirectoryResult::unavailable;
        // Read before ready, which fills in c.ld and would make a new connection look like a
        // pooled one.
        const bool fresh = !c.ld;
        if (!ready(c, error)) {
            give(c, false);
            if (fresh)
                return DirectoryResult::unavailable; // every URI was tried just now
            continue;
        }
        int rc = LDAP_SUCCESS;
        DirectoryResult result = op(c, rc);
        if (result == DirectoryResult::unavailable && connection_trouble(rc) && !fresh) {
            give(c, false);
            continue;
        }
        // "no" is a proper answer from a working server, so a wrong password or an unknown name
        // keeps the connection in the pool.
        give(c, result != DirectoryResult::unavailable);
        return result;
    }
    return DirectoryResult::unavailable;
}

DirectoryResult LdapDirectory::search(Connection &c, const std::string &filter, UserRecord &out, std::string &error,
                                      int &rc) {
    std::vector<std::string> wanted{settings_.login_attribute, settings_.mailbox_attribute, settings_.mail_attribute};
    if (settings_.compare)
        wanted.push_back("userPassword");
    // Holds pointers into the strings of `wanted`, which must not change or go away before the
    // search. Unset attributes are skipped, and the library needs the closing null.
    std::vector<char *> attrs;
    for (auto &a : wanted)
        if (!a.empty())
            attrs.push_back(a.data());
    attrs.push_back(nullptr);
    timeval limit = seconds(settings_.timeout_seconds);
    LDAPMessage *res = nullptr;
    // Two entries are enough to tell one from many.
    rc = ldap_search_ext_s(c.ld, settings_.base.c_str(), scope_of(settings_.scope), filter.c_str(), attrs.data(), 0,
                           nullptr, nullptr, &limit, 2, &res);
    // A failed search can still hand over a result, so it is counted only when present and freed
    // on every path.
    const int count = res ? ldap_count_entries(c.ld, res) : 0;
    // Tested before the general error check, because three matches end in LDAP_SIZELIMIT_EXCEEDED
    // while exactly two end in success with a count of 2. Both are ambiguous, and no entry is
    // picked.
    if (rc == LDAP_SIZELIMIT_EXCEEDED || count > 1) {
        ldap_msgfree(res);
        error = "more than one directory entry matches " + filter;
        return DirectoryResult::no;
    }
    if (rc != LDAP_SUCCESS) {
        ldap_msgfree(res);
        error = "directory search under " + settings_.base + " failed: " + reason(rc);
        return connection_trouble(rc) ? DirectoryResult::unavailable : DirectoryResult::no;
    }
    LDAPMessage *entry = count == 1 ? ldap_first_entry(c.ld, res) : nullptr;
    // Plain absence leaves `error` alone; only the other refusals explain themselves.
    if (!entry) {
        ldap_msgfree(res);
        return DirectoryResult::no;
    }
    UserRecord u;
    u.source = UserSource::ldap;
    if (char *dn = ldap_get_dn(c.ld, entry)) {
        u.dn = dn;
        ldap_memfree(dn);
    }
    // Takes one value of an attribute that may have several; LDAP promises no order among them, so
    // the login and mailbox attributes are best single-valued.
    auto first = [&](const std::string &attribute) {
        auto v = values_of(c.ld, entry, attribute);
        return v.empty() ? std::string() : v.front();
    };
    u.mailbox = first(settings_.mailbox_attribute);
    u.name = first(settings_.login_attribute);
    if (u.name.empty())
        u.name = u.mailbox;
    u.addresses = values_of(c.ld, entry, settings_.mail_attribute);
    if (settings_.compare)
        u.secret = first("userPassword");
    ldap_msgfree(res);
    // The mailbox becomes a directory name below MAIL/, so a value such as "../x" from the
    // directory is refused here, as is an entry without one. `out` is written only after this
    // test.
    if (!safe_user_name(u.mailbox) || !safe_user_name(u.name)) {
        error = "the directory entry " + u.dn + " has no " + settings_.mailbox_attribute +
                " that can name a maildrop";
        return DirectoryResult::no;
    }
    out = std::move(u);
    return DirectoryResult::ok;
}

DirectoryResult LdapDirectory::find(std::string_view name, bool address, UserRecord &out, std::string &error) {
    if (!safe_user_name(name) && !address)
        return DirectoryResult::no;
    DirectoryResult result = with_connection(
        [&](Connection &c, int &rc) { return search(c, ldap_filter_with(settings_.filter, name), out, error, rc); },
        error);
    // An unavailable first search ends here too, so an outage is not turned into "no" by the
    // second filter.
    if (result != DirectoryResult::no || !address || settings_.address_filter.empty())
        return result;
    std::string first_error = error;
    result = with_connection(
        [&](Connection &c, int &rc) {
            return search(c, ldap_filter_with(settings_.address_filter, name), out, error, rc);
        },
        error);
    if (result == DirectoryResult::no && error.empty())
        error = first_error;
    return result;
}

DirectoryResult LdapDirectory::verify(const UserRecord &user, const std::string &password, std::string &error) {
    if (password.empty() || user.dn.empty())
        return DirectoryResult::no; // an empty simple bind would be anonymous, not this user's
    // Works on the secret that find stored in the record, without a connection; the bind below is
    // the other way.
    if (settings_.compare)
        return ldap_stored_password_matches(user.secret, password) ? DirectoryResult::ok : DirectoryResult::no;
    return with_connection(
        [&](Connection &c, int &rc) {
            berval cred{static_cast<ber_len_t>(password.size()), const_cast<char *>(password.data())};
            c.as_service = false; // whatever the outcome, the connection is no longer the service's
            rc = ldap_sasl_bind_s(c.ld, user.dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
            if (rc == LDAP_SUCCESS)
                return DirectoryResult::ok;
            // For a login, LDAP_UNWILLING_TO_PERFORM counts as a refusal of this user, although
            // for a search it counts as trouble.
            if (connection_trouble(rc) && rc != LDAP_UNWILLING_TO_PERFORM) {
                error = "the directory did not answer a login bind: " + reason(rc);
                return DirectoryResult::unavailable;
            }
            return DirectoryResult::no; // invalid credentials, a locked or expired account
        },
        error);
}

// Uses a connection of its own outside the pool, so the steps show the state of the server now and
// take no slot. It must therefore be closed here and not passed to give.
bool LdapDirectory::check(std::vector<DirectoryStep> &steps) {
    Connection c;
    std::string error;
    if (!open(c, error)) {
        steps.push_back({false, error});
        return false;
    }
    // Which of the URIs answered: the peer of the connection's socket.
    std::string reached = settings_.uri;
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    char host[NI_MAXHOST] = {}, port[NI_MAXSERV] = {};
    // Each call needs the one before it; if any fails, the configured URI is reported instead.
    // Numeric output avoids a name lookup, which could block.
    if (ldap_get_option(c.ld, LDAP_OPT_DESC, &fd) == LDAP_OPT_SUCCESS && fd >= 0 &&
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
        ::getnameinfo(reinterpret_cast<sockaddr *>(&peer), len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0)
        reached = std::string(host) + " port " + port;
    const bool tls = ldap_tls_inplace(c.ld) != 0;
    steps.push_back({true, "reachable at " + reached +
                               (tls ? settings_.start_tls ? " (StartTLS, certificate checked)" : " (TLS, certificate checked)"
                                    : " (no TLS: passwords cross the network in clear)")});
    // Needs no test, since open succeeds only after the service bind did.
    steps.push_back({true, settings_.bind_dn.empty() ? "anonymous bind accepted"
                                                     : "service bind as " + settings_.bind_dn + " accepted"});
    const std::string filter = "(" + settings_.login_attribute + "=*)";
    int rc = LDAP_SUCCESS;
    timeval limit = seconds(settings_.timeout_seconds);
    LDAPMessage *res = nullptr;
    // "1.1" asks for no attributes at all: only the entry's name is shown.
    char attr[] = "1.1";
    char *attrs[] = {attr, nullptr};
    rc = ldap_search_ext_s(c.ld, settings_.base.c_str(), scope_of(settings_.scope), filter.c_str(), attrs, 0, nullptr,
                           nullptr, &limit, 1, &res);
    LDAPMessage *entry = res ? ldap_first_entry(c.ld, res) : nullptr;
    // With a size limit of 1, a directory of many users answers LDAP_SIZELIMIT_EXCEEDED along with
    // one entry, which is a success here.
    bool ok = (rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED) && entry;
    if (ok) {
        char *dn = ldap_get_dn(c.ld, entry);
        steps.push_back({true, "sample search " + filter + " under " + settings_.base + " returns " +
                                   std::string(dn ? dn : "an entry")});
        ldap_memfree(dn);
    } else {
        // An empty but successful search gets no reason text, which would otherwise read
        // "Success".
        steps.push_back({false, "sample search " + filter + " under " + settings_.base + " returns nothing" +
                                    (rc == LDAP_SUCCESS ? std::string() : ": " + reason(rc))});
    }
    ldap_msgfree(res);
    ldap_unbind_ext_s(c.ld, nullptr, nullptr);
    return ok;
}

} // namespace host::mail_detail
