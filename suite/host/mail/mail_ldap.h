/* The LDAP directory as a source of users, through OpenLDAP's client library: a bounded pool
 * of connections bound as the service account, a search per lookup, and the password checked
 * by binding as the user or by comparing the stored userPassword ({SSHA}, {CRYPT}).
 * Every call blocks (at most about twice the time-out) and may come from any thread; the
 * caller runs it off the session's thread (mail_off_thread.h).
 * Security: the login name is escaped into the filter (RFC 4515), so "*)(uid=*" matches
 * nothing; an empty password is never sent (a simple bind without one is anonymous and
 * "succeeds"); certificates are always checked (ldaps:// and StartTLS).
 */
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mail_internal.h"
#include "mail_user_sources.h"

typedef struct ldap LDAP;

namespace host::mail_detail {

enum class DirectoryResult { ok, no, unavailable };

// Whether this build has the directory client (OpenLDAP's library was there).
[[nodiscard]] bool ldap_built();

// `filter` with every "%u" replaced by `value` escaped as RFC 4515 requires ('*', '(', ')',
// '\', NUL and bytes outside printable ASCII as \XX) and "%%" by "%". An empty value gives a
// filter that matches nothing.
[[nodiscard]] std::string ldap_filter_with(std::string_view filter, std::string_view value);
// Whether `password` matches the userPassword value `stored` ("{SSHA}..." or "{CRYPT}...",
// scheme without regard to case); other schemes never match.
[[nodiscard]] bool ldap_stored_password_matches(std::string_view stored, const std::string &password);

class LdapDirectory {
public:
    explicit LdapDirectory(LdapSettings settings);
    ~LdapDirectory();
    LdapDirectory(const LdapDirectory &) = delete;
    LdapDirectory &operator=(const LdapDirectory &) = delete;

    // The entry of the login `name` (Filter), or with `address` of the recipient (Filter, then
    // Address_Filter). ok with `out` filled; no when no entry, or more than one, matches (or
    // the entry cannot serve as a user: `error` says why); unavailable with the reason.
    [[nodiscard]] DirectoryResult find(std::string_view name, bool address, UserRecord &out, std::string &error);
    // The password of a user `find` returned: ok, no (wrong), or unavailable.
    [[nodiscard]] DirectoryResult verify(const UserRecord &user, const std::string &password, std::string &error);
    // The steps of `corvane check`.
    [[nodiscard]] bool check(std::vector<DirectoryStep> &steps);

private:
    struct Connection {
        LDAP *ld = nullptr;
        bool as_service = false; // bound as the service account (not as a user)
    };
    [[nodiscard]] bool take(Connection &c, std::string &error);
    void give(Connection &c, bool healthy);
    [[nodiscard]] bool ready(Connection &c, std::string &error);
    [[nodiscard]] bool open(Connection &c, std::string &error);
    [[nodiscard]] int bind_service(Connection &c);
    template <class Op> DirectoryResult with_connection(Op op, std::string &error);
    DirectoryResult search(Connection &c, const std::string &filter, UserRecord &out, std::string &error, int &rc);

    LdapSettings settings_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<Connection> idle_;
    int open_ = 0; // connections out or idle
};

} // namespace host::mail_detail
