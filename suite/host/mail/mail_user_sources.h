/* Where users come from: the user list CORVANE.USR, an LDAP directory and the system's
 * accounts through PAM, consulted in the order [Users] Sources names (the user list alone by
 * default). Every lookup of the host asks here: logins (password check, maildrop, local user),
 * `corvane deliver`, the queue's local recipients and the recipient map.
 *
 * A source that cannot be reached never makes a name unknown: the answer is temporary, the
 * MTA is told to retry (75, TEMP) and a login is refused without counting as a password
 * failure (mail_users.cpp). Directory answers are cached for Cache_Seconds.
 * Security: the service bind password lives only in this process's memory; no password
 * reaches a log line or an error text.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class UserSourceKind { file, ldap, pam };
// "file", "ldap", "pam".
[[nodiscard]] const char *user_source_name(UserSourceKind kind);
// Whether this build can use the source (the directory and PAM need their libraries).
[[nodiscard]] bool user_source_built(UserSourceKind kind);

struct LdapSettings {
    std::string uri;      // one or more ldap:// or ldaps:// URIs, blank separated, tried in order
    std::string base;     // where searches start
    std::string scope = "sub";          // base, one or sub
    std::string filter = "(uid=%u)";    // a login; %u is the login name, escaped (RFC 4515)
    std::string address_filter = "(mail=%u)"; // a recipient the login filter did not match
    std::string bind_dn;                // the service account; empty: anonymous searches
    std::string bind_password;          // read from Bind_Password_File by the host
    bool compare = false;               // Auth compare: check the stored userPassword here
    bool start_tls = false;             // StartTLS on ldap:// URIs
    std::string ca_file;                // certificates the server's is checked against
    std::string login_attribute = "uid";   // the login name as stored
    std::string mailbox_attribute = "uid"; // the maildrop's name below MAIL/
    std::string mail_attribute = "mail";   // the user's mail addresses
    int timeout_seconds = 5;            // connect, each operation, and waiting for a connection
    int pool_size = 4;                  // connections kept open (and operations at once)
};

struct PamSettings {
    std::string service = "corvane"; // /etc/pam.d/<service>
    unsigned minimum_uid = 1000;     // accounts below this (root, system accounts) never log in
    int threads = 4;                 // conversations at once
};

struct UserSourceSettings {
    std::vector<UserSourceKind> sources{UserSourceKind::file};
    LdapSettings ldap;
    PamSettings pam;
    // How long a directory or PAM answer is used without asking again: an entry found, and a
    // password proven (so a password changed or an account removed there stops working at
    // the latest this long after). 0: every lookup and every login asks.
    int cache_seconds = 60;
};

// Before threads start (and again whenever the settings change; caches are emptied). The
// user list alone until this is called.
void users_configure(const UserSourceSettings &settings);
// The sources configured last.
[[nodiscard]] UserSourceSettings users_configured();
// Where the sources log what an administrator must see (a directory that cannot be reached, a
// login refused for it, an entry that cannot be used): standard error when unset.
void users_set_log(std::function<void(const std::string &line, bool problem)> log);

struct UserSourceCounts {
    uint64_t unavailable = 0;     // lookups or password checks answered "temporary"
    uint64_t deferred_logins = 0; // logins refused for it (not counted as password failures)
};
[[nodiscard]] UserSourceCounts user_source_counts();

// What `corvane user show` prints: which source answered and what it mapped.
struct UserShown {
    std::string source, name, maildrop, entry;
    std::vector<std::string> addresses;
};
// 0 found, 1 unknown, 2 temporary; `error` says why for 1 and 2.
[[nodiscard]] int users_show(const std::string &name, UserShown &out, std::string &error);

// What `corvane check` reports about the directory: each step with its outcome, in order
// (reachable over which URI, TLS, the service bind, a sample search). False when a step failed.
struct DirectoryStep {
    bool ok = false;
    std::string text;
};
[[nodiscard]] bool directory_check(std::vector<DirectoryStep> &steps);

} // namespace host
