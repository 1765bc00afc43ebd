/* The host's own settings in CORVANE.INI, declared once: the keys of [GENERAL] the host reads
 * and of its own sections ([Host], [Queue], [Console], [EventDaemon], [Metrics], [Recipients],
 * [Users], [LDAP], [PAM]), with their defaults, ranges and what a change takes. The code that parses a section names each key through
 * host_key (which refuses a key the table lacks), `corvane config` prints from the table, and
 * the settings reference (docs/settings.md) is generated from it, so the three cannot drift.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/setting_table.h"

namespace host {

enum class HostKind : uint8_t {
    Text,   // a text or a path
    Number, // a whole number in [low, high]
    YesNo,  // Y or N
    List,   // names separated by commas or blanks
    Lines,  // one value per line; every line counts
};

struct HostSettingRow {
    std::string_view section; // without brackets, as the parser names it
    std::string_view key;     // as the documentation spells it (compared without regard to case)
    HostKind kind = HostKind::Text;
    std::string_view default_value; // the value in effect without a line ("" when none)
    std::string_view default_words; // the default in words (what no value means, or what the value means)
    int64_t low = 0, high = 0;      // Number: the accepted range
    std::string_view unit;          // Number: "seconds"
    std::string_view accepted;      // the accepted values in words, where the kind says too little
    cp::Takes takes = cp::Takes::Restart;
    std::string_view meaning;
};

// The most sessions [Host] Max_Sessions may ask for: each one is a thread with its stack and
// a connection, and a larger number is a typing error rather than a site.
inline constexpr int64_t kMaxSessionsHigh = 100000;

namespace host_rows {
using K = HostKind;
using W = cp::Takes;

// Section by section, in the order `corvane config` prints them.
inline constexpr HostSettingRow kRows[] = {
    {.section = "GENERAL", .key = "Password_Hashes", .kind = K::Number, .default_value = "1", .low = 1,
     .high = INT32_MAX, .meaning = "how many memory-hard password hashes may run at once (each holds 16 MiB)"},
    {.section = "GENERAL", .key = "MYNAME", .default_words = "none (the machine's host name; \"localhost\" in the "
                                                             "POP3 module's texts)",
     .meaning = "the server's Internet host name: APOP timestamp, closing line, Message-IDs, local mail domain"},
    {.section = "Host", .key = "User", .default_words = "none (the owner of the base directory)",
     .meaning = "the server's user: serve started as root binds its ports, then runs as this user"},
    {.section = "Host", .key = "Group", .default_words = "none (the user's own group)",
     .meaning = "the server's group (only with User)"},
    {.section = "Host", .key = "Local_Dir", .default_words = "none (the base directory)",
     .meaning = "this host's own directory (control socket, pid file, scratch and local: logs) where several "
                "hosts share a base directory; %h is the machine's short name"},
    {.section = "Host", .key = "Proxy_Trusted", .kind = K::List, .default_words = "none (no balancer is trusted)",
     .meaning = "addresses or networks of load balancers whose PROXY header names the client"},
    {.section = "Host", .key = "Proxy_Timeout", .kind = K::Number, .default_value = "3", .low = 1, .high = 60,
     .unit = "seconds", .meaning = "how long a trusted balancer's PROXY header may take"},
    {.section = "Host", .key = "Max_Sessions", .kind = K::Number, .default_value = "100", .low = 1,
     .high = kMaxSessionsHigh, .unit = "sessions", .takes = W::Live,
     .meaning = "POP3 sessions served at once; a client beyond them is told the server is busy (each session is "
                "a thread and a connection: see the open-file limit serve reports)"},
    {.section = "Queue", .key = "Sendmail", .default_value = "/usr/sbin/sendmail",
     .meaning = "the MTA's sendmail program (an absolute path) for remote recipients"},
    {.section = "Queue", .key = "Remote", .kind = K::YesNo, .default_value = "Y",
     .meaning = "N: a message with a remote recipient is refused"},
    {.section = "Queue", .key = "Retry", .kind = K::Number, .default_value = "300", .low = 1, .high = INT32_MAX,
     .unit = "seconds", .meaning = "the first delay after a failed delivery attempt"},
    {.section = "Queue", .key = "Retry_Max", .kind = K::Number, .default_value = "14400", .low = 1,
     .high = INT32_MAX, .unit = "seconds", .meaning = "the longest delay between attempts"},
    {.section = "Queue", .key = "Lifetime", .kind = K::Number, .default_value = "432000", .low = 1,
     .high = INT32_MAX, .unit = "seconds", .meaning = "how long a job may stay queued before it bounces"},
    {.section = "Queue", .key = "Sendmail_Timeout", .kind = K::Number, .default_value = "300", .low = 1,
     .high = INT32_MAX, .unit = "seconds", .meaning = "a sendmail run taking longer is ended and retried"},
    {.section = "Console", .key = "Port", .kind = K::Number, .default_value = "0", .default_words = "no console",
     .low = 0, .high = 65535, .meaning = "port of the web console; 0: none"},
    {.section = "Console", .key = "Interface", .default_value = "127.0.0.1",
     .meaning = "numeric address the console binds to (other than loopback only with a Certificate)"},
    {.section = "Console", .key = "Certificate", .default_words = "none (plain HTTP, loopback only)",
     .meaning = "PEM certificate and key of the console's HTTPS"},
    {.section = "Console", .key = "Host_Names", .kind = K::List, .default_words = "none",
     .meaning = "further names a browser may give in the Host header"},
    {.section = "Console", .key = "Timeout", .kind = K::Number, .default_value = "900", .low = 1, .high = 86400,
     .unit = "seconds", .meaning = "an idle console session logs out, and an open sheet closes as Cancel, after it"},
    {.section = "EventDaemon", .key = "Extension", .kind = K::Lines, .default_words = "none",
     .meaning = "an Event Daemon extension (shared object) to load; one line each, called in order"},
    {.section = "Metrics", .key = "Port", .kind = K::Number, .default_value = "0", .default_words = "no metrics",
     .low = 0, .high = 65535, .meaning = "port of the Prometheus metrics endpoint; 0: none"},
    {.section = "Metrics", .key = "Interface", .default_value = "127.0.0.1",
     .meaning = "numeric address the metrics endpoint binds to (other than loopback only with Allow or Certificate)"},
    {.section = "Metrics", .key = "Certificate", .default_words = "none (plain HTTP)",
     .meaning = "PEM certificate and key of the metrics endpoint's HTTPS"},
    {.section = "Metrics", .key = "Allow", .kind = K::List, .default_words = "none (loopback only)",
     .accepted = "addresses or networks (address/bits)", .meaning = "the scrapers allowed besides loopback"},
    {.section = "Recipients", .key = "Socket", .default_words = "none (no recipient map)",
     .meaning = "socket of the MTA's recipient map (a table lookup server); relative: in this host's directory"},
    {.section = "Recipients", .key = "Clients", .kind = K::List, .default_value = "postfix",
     .meaning = "system users allowed to ask the recipient map"},
    {.section = "Recipients", .key = "Delimiter", .default_words = "none",
     .meaning = "the MTA's recipient delimiters: bob+tag is bob's"},
    {.section = "Users", .key = "Sources", .kind = K::List, .default_value = "file",
     .accepted = "file, ldap and pam, in the order they are asked",
     .meaning = "where users are found: the user list (file), an LDAP directory, PAM"},
    {.section = "Users", .key = "Cache_Seconds", .kind = K::Number, .default_value = "60", .low = 0, .high = 86400,
     .unit = "seconds", .meaning = "how long a directory or PAM answer is used without asking again; 0: never"},
    {.section = "LDAP", .key = "URI", .kind = K::List, .default_words = "none",
     .accepted = "ldap:// or ldaps:// URIs, tried in order", .meaning = "the directory servers"},
    {.section = "LDAP", .key = "Base", .default_words = "none (required with the ldap source)",
     .meaning = "where searches start, e.g. ou=people,dc=example,dc=com"},
    {.section = "LDAP", .key = "Scope", .default_value = "sub", .accepted = "base, one or sub",
     .meaning = "how deep searches go below Base"},
    {.section = "LDAP", .key = "Filter", .default_value = "(uid=%u)", .accepted = "a filter in parentheses holding %u",
     .meaning = "finds a login; %u is the login name, escaped"},
    {.section = "LDAP", .key = "Address_Filter", .default_value = "(mail=%u)", .accepted = "a filter holding %u",
     .meaning = "finds a recipient the login filter did not match"},
    {.section = "LDAP", .key = "Bind_DN", .default_words = "none (anonymous searches)",
     .meaning = "the service account searches bind as (needs Bind_Password_File)"},
    {.section = "LDAP", .key = "Bind_Password_File", .default_words = "none",
     .meaning = "file whose first line is the service account's password"},
    {.section = "LDAP", .key = "Auth", .default_value = "bind", .accepted = "bind or compare",
     .meaning = "bind: a login binds as the user; compare: the stored userPassword is checked here"},
    {.section = "LDAP", .key = "StartTLS", .default_value = "no", .accepted = "yes or no",
     .meaning = "StartTLS on ldap:// URIs"},
    {.section = "LDAP", .key = "TLS_CA_File", .default_words = "none (the system's certificates)",
     .meaning = "certificates the directory server's is checked against"},
    {.section = "LDAP", .key = "Login_Attribute", .default_value = "uid", .meaning = "the login name as stored"},
    {.section = "LDAP", .key = "Mailbox_Attribute", .default_value = "uid", .meaning = "the maildrop's name below MAIL/"},
    {.section = "LDAP", .key = "Mail_Attribute", .default_value = "mail", .meaning = "the user's mail addresses"},
    {.section = "LDAP", .key = "Timeout", .kind = K::Number, .default_value = "5", .low = 1, .high = 300,
     .unit = "seconds", .meaning = "connecting, each operation, and waiting for a pooled connection"},
    {.section = "LDAP", .key = "Pool_Size", .kind = K::Number, .default_value = "4", .low = 1, .high = 64,
     .meaning = "connections kept open (and operations at once)"},
    {.section = "PAM", .key = "Service", .default_value = "corvane", .accepted = "a file name of /etc/pam.d",
     .meaning = "the PAM service logins go through"},
    {.section = "PAM", .key = "Minimum_UID", .kind = K::Number, .default_value = "1000", .low = 1,
     .high = INT32_MAX, .meaning = "accounts below this uid (root, system accounts) never log in"},
};
} // namespace host_rows

inline constexpr const HostSettingRow *kHostSettingRows = host_rows::kRows;
inline constexpr size_t kHostSettingCount = std::size(host_rows::kRows);

constexpr bool host_same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The position of `key` in `section` (both any case) among the rows, or kHostSettingCount.
constexpr size_t host_setting_index(std::string_view section, std::string_view key) {
    for (size_t i = 0; i < kHostSettingCount; ++i)
        if (host_same_word(kHostSettingRows[i].section, section) && host_same_word(kHostSettingRows[i].key, key))
            return i;
    return kHostSettingCount;
}

// The row of `key` in `section` (both any case), or null.
constexpr const HostSettingRow *host_setting_row(std::string_view section, std::string_view key) {
    const size_t i = host_setting_index(section, key);
    return i < kHostSettingCount ? &kHostSettingRows[i] : nullptr;
}

// The key a parser reads, checked against the table when compiled: a parser cannot read a
// key that `corvane config` and the reference do not show. (Positions, not pointers, are
// compared: a null test of a pointer is no constant expression under the sanitizers.)
consteval const HostSettingRow &host_key(std::string_view section, std::string_view key) {
    const size_t i = host_setting_index(section, key);
    if (i >= kHostSettingCount)
        throw "not a key of the host's settings table"; // a compile error
    return kHostSettingRows[i];
}

// True when the line's `key` (as written, any case) is the row's.
constexpr bool host_key_is(std::string_view key, const HostSettingRow &row) { return host_same_word(key, row.key); }

} // namespace host
