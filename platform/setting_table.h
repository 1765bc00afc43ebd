/* The module's settings, declared once: every keyword of the [CorvaneP] section of
 * CORVANE.INI and of the keyed interface ("Config.<KEYWORD>"), with the way its line loads,
 * when and how it is saved, what a keyed get and set do with it, the values it accepts, and
 * what a change takes before it is in effect.
 *
 * Plain data, no module internals: the module's loader, saver, keyed handlers and reset are
 * driven by it (their field bindings are in config/setting_fields.cpp), and the host reads it
 * for `corvane config`, `ctl`, its checks and the settings reference. A new setting is one
 * row here, its field in ServerSettings with its binding, and its saved line's text in
 * resources/strings.cpp.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace cp {

// The type numbers of the keyed interface.
enum SettingType : uint8_t { SETTING_TEXT = 1, SETTING_INT = 4, SETTING_FILE = 13 };

// What a [CorvaneP] line of the keyword does when CORVANE.INI is loaded.
enum class LoadRule : uint8_t {
    None,            // not read: the line draws the unknown-keyword warning
    Text,            // the value, as text
    Number,          // the value as atoi reads it (white space, a sign, digits; else 0)
    Low8,            // the number's low 8 bits
    Low8Widened,     // the number's low 8 bits widened again with their sign: 256 reads as 0
    ProfileBit,      // a non-zero number sets `profile_bit` of default_profile, zero clears it
    AclEntry,        // adds a legacy connection control entry with `load_acl_flags`
    TcpLogDirectory, // handed to the TCP library as the session-log directory; no copy kept
};

// What a keyed get answers.
enum class GetRule : uint8_t {
    NotAvailable,    // -44
    Number,          // the 32-bit value
    Widened8,        // the 8-bit value widened with its sign (200 reads as -56)
    ProfileBit,      // 1 when `profile_bit` of default_profile is set, else 0
    Text,            // the text; an unset one leaves the buffer untouched
    TextOrEmpty,     // the text; an unset one gives ""
    TcpLogDirectory, // the TCP library's session-log directory
    File,            // the name, or with transfer kind 13 a copy of the file
    AclFile,         // only with transfer kind 13: a copy of CORVANEP.ACL
};

// What a keyed set does.
enum class SetRule : uint8_t {
    NotAvailable,    // -44
    Number,          // the whole 32 bits
    Low8,            // the low 8 bits
    ProfileBit,      // non-zero sets `profile_bit` of default_profile, zero clears it
    Text,            // a copy of the text (refused, -3, when CORVANE.INI could not hold it whole)
    TcpLogDirectory, // the TCP library's session-log directory (the same refusal as Text)
    AclEntry,        // adds a legacy connection control entry with `set_acl_flags`
    File,            // a new name, or with transfer kind 13 a file copied over the named one
    AclFile,         // only with transfer kind 13: the file replaces CORVANEP.ACL, reloaded
};

// Whom the TCP library hears from after the value changed (the loader and a keyed set).
enum class TcpHandoff : uint8_t {
    None,
    Timeout,     // tcp_set_global (time-out)
    LogMode,     // tcp_set_global_logging (none, "CP", mode)
    LogDays,     // tcp_set_global (session-log days)
    Certificate, // tcp_set_global (certificate file); keyed set only: the listener hands the
                 // loaded name on when it opens
};

// When a save writes the keyword's line.
enum class SaveRule : uint8_t {
    Never,
    Always,
    WhenSet,         // a text that is set (also when empty)
    WhenNotEmpty,    // a text that is set and not empty
    UnlessEqual,     // a number that is not `save_unless`
    WithLogDirectory, // while the TCP library has a session-log directory (the value it reports)
};

// Who refuses a value outside [low, high].
enum class RangeBy : uint8_t {
    None,
    Module, // the keyed set answers -45 and changes nothing; the loader brings the value into
            // the range with a warning
    Host,   // the host's checks (`ctl set`, `corvane check`, the console) refuse it with the
            // reason; the module's own interface keeps its codes
};

// What a change takes before it is in effect.
enum class Takes : uint8_t {
    Live,    // the next use reads it (next connection, session or log line)
    Reopen,  // the listeners read it when they open: Disable and Enable, or a restart
    Restart, // read at start-up only
};

struct SettingRow {
    std::string_view keyword;       // as CORVANE.INI and "Config.<KEYWORD>" name it (any case)
    std::string_view spelled;       // as the saved line and the messages write it: "Server_Port"
    SettingType type = SETTING_INT; // the keyed interface's type number
    LoadRule load = LoadRule::Number;
    bool load_clamps = false;       // the loader brings a value outside [low, high] to the nearer end, with a warning
    GetRule get = GetRule::Number;
    SetRule set = SetRule::Number;
    TcpHandoff tcp = TcpHandoff::None;
    SaveRule save = SaveRule::Never;
    int save_line = 0;              // string resource of the saved line; 0: none
    int save_order = 0;             // position among the saved lines (lower first)
    int64_t save_unless = 0;        // SaveRule::UnlessEqual: the value that is not written
    int64_t default_number = 0;     // the default of a number
    std::string_view default_text;  // the default of a text, in words
    RangeBy range_by = RangeBy::None;
    int64_t low = INT32_MIN, high = INT32_MAX; // the accepted range
    std::string_view range_text;    // follows a refused value: "is not a port (1 to 65535)"
    std::string_view unit;          // of a number: "bytes", "seconds", "days"
    Takes takes = Takes::Live;
    uint32_t profile_bit = 0;       // the ProfileBit rules' bit
    uint32_t load_acl_flags = 0;    // LoadRule::AclEntry
    uint32_t set_acl_flags = 0;     // SetRule::AclEntry
    std::string_view meaning;       // one line for the settings reference
};

// The smallest and largest accepted Stack: an Event Daemon extension may always use 16 KiB at
// an event; beyond 16 MiB a value is a typing error (each session reserves its stack).
inline constexpr int64_t SETTING_STACK_MIN = 16384;
inline constexpr int64_t SETTING_STACK_MAX = int64_t{16} << 20;
// The longest Login_Failure_Delay, in seconds: well inside any client's reply time-out.
inline constexpr int64_t SETTING_LOGIN_FAILURE_DELAY_MAX = 30;

namespace setting_rows {
using G = GetRule;
using L = LoadRule;
using S = SetRule;
using T = TcpHandoff;
using V = SaveRule;
using R = RangeBy;
using W = Takes;

// In the order of the keyed interface's index (a row's position is its index); the module's
// own additions follow the first 25. The loader compares a line's keyword in this order too.
inline constexpr SettingRow kRows[] = {
    {.keyword = "SCRATCH", .spelled = "Scratch", .type = SETTING_TEXT, .load = L::Text, .get = G::Text,
     .set = S::Text, .save = V::WhenNotEmpty, .save_line = 200, .save_order = 1,
     .default_text = "none (the host's scratch directory)", .meaning = "directory for temporary files"},
    {.keyword = "LOGFILE", .spelled = "Logfile", .type = SETTING_TEXT, .load = L::Text, .get = G::File,
     .set = S::File, .save = V::WhenNotEmpty, .save_line = 201, .save_order = 2,
     .default_text = "none (no general log)", .meaning = "the general log file (\"base:NAME\": in the base directory)"},
    {.keyword = "SESSION_LOGGING", .spelled = "Session_logging", .type = SETTING_TEXT, .load = L::TcpLogDirectory,
     .get = G::TcpLogDirectory, .set = S::TcpLogDirectory, .save = V::WithLogDirectory, .save_line = 209,
     .save_order = 18, .default_text = "none (no session logs)",
     .meaning = "directory of the per-connection session logs"},
    {.keyword = "SESSION_LOGMODE", .spelled = "Session_logmode", .load = L::Low8, .get = G::Widened8,
     .set = S::Low8, .tcp = T::LogMode, .save = V::WithLogDirectory, .save_line = 210, .save_order = 19,
     .meaning = "session-log mode (low 8 bits), saved with the session-log directory"},
    {.keyword = "STACK", .spelled = "Stack", .load_clamps = true, .save = V::UnlessEqual, .save_line = 203,
     .save_order = 3, .save_unless = 20480, .default_number = 32768, .range_by = R::Module,
     .low = SETTING_STACK_MIN, .high = SETTING_STACK_MAX, .range_text = "is outside 16384 to 16777216 bytes",
     .unit = "bytes", .meaning = "stack bytes of every session thread"},
    {.keyword = "FORM3", .spelled = "Form3", .get = G::NotAvailable, .set = S::NotAvailable,
     .save = V::UnlessEqual, .save_line = 204, .save_order = 4, .save_unless = 101, .default_number = 101,
     .meaning = "loaded and saved; nothing else reads it"},
    {.keyword = "TIMEOUT", .spelled = "Timeout", .tcp = T::Timeout, .save = V::Always, .save_line = 211,
     .save_order = 20, .default_number = 30, .range_by = R::Host, .low = 1, .high = 86400,
     .range_text = "is outside 1 to 86400 seconds", .unit = "seconds", .meaning = "connection time-out in seconds"},
    {.keyword = "SERVER_PORT", .spelled = "Server_Port", .save = V::UnlessEqual, .save_line = 207,
     .save_order = 7, .save_unless = 110, .default_number = 110, .range_by = R::Host, .low = 1, .high = 65535,
     .range_text = "is not a port (1 to 65535)", .takes = W::Reopen, .meaning = "port of the plain POP3 listener"},
    {.keyword = "SWITCH", .spelled = "Switch", .load = L::None, .get = G::NotAvailable, .set = S::NotAvailable,
     .meaning = "not available (the keyed interface answers -44; a line draws the unknown-keyword warning)"},
    {.keyword = "RFC1939_LIST", .spelled = "RFC1939_List", .default_number = 1,
     .meaning = "0: LIST on an empty maildrop answers -ERR instead of an empty listing (never saved)"},
    {.keyword = "MARK_READ", .spelled = "Mark_Read", .load = L::ProfileBit, .get = G::ProfileBit,
     .set = S::ProfileBit, .save = V::Always, .save_line = 206, .save_order = 6, .default_number = 1,
     .profile_bit = 0x2,
     .meaning = "MARK READ of the global profile (POP3.PRO's lines override it at start-up)"},
    {.keyword = "INTERFACE", .spelled = "Interface", .type = SETTING_TEXT, .load = L::Text, .get = G::TextOrEmpty,
     .set = S::Text, .save = V::WhenSet, .save_line = 208, .save_order = 5,
     .default_text = "none (all local addresses)", .takes = W::Reopen,
     .meaning = "local address of the plain POP3 listener"},
    {.keyword = "REFUSE", .spelled = "Refuse", .type = SETTING_TEXT, .load = L::AclEntry, .get = G::NotAvailable,
     .set = S::AclEntry, .default_text = "none", .load_acl_flags = 1, .set_acl_flags = 1,
     .meaning = "adds a refusing entry to the connection control list (kept in CORVANEP.ACL)"},
    {.keyword = "ALLOW", .spelled = "Allow", .type = SETTING_TEXT, .load = L::AclEntry, .get = G::NotAvailable,
     .set = S::AclEntry, .default_text = "none", .load_acl_flags = 0, .set_acl_flags = 2,
     .meaning = "adds an allowing entry to the connection control list (kept in CORVANEP.ACL); "
                "through the keyed interface with plaintext logins allowed"},
    {.keyword = "POPALIAS_FILE", .spelled = "POPAlias_File", .type = SETTING_FILE, .load = L::Text,
     .get = G::File, .set = S::File, .save = V::WhenSet, .save_line = 214, .save_order = 8,
     .default_text = "none (POPALIAS.COR in the base directory)", .meaning = "login alias file"},
    {.keyword = "SSL_MODE", .spelled = "SSL_Mode", .load = L::Low8, .get = G::Widened8, .set = S::Low8,
     .save = V::Always, .save_line = 215, .save_order = 9, .takes = W::Reopen,
     .meaning = "flags (low 8 bits): 1 STLS offered, 8 the POP3 over TLS listener; TLS needs SSL_Certfile"},
    {.keyword = "SSL_CERTFILE", .spelled = "SSL_Certfile", .type = SETTING_FILE, .load = L::Text, .get = G::File,
     .set = S::File, .tcp = T::Certificate, .save = V::WhenSet, .save_line = 216, .save_order = 10,
     .default_text = "none (no TLS)",
     .meaning = "certificate and key file of TLS (\"base:NAME\": in the base directory); STLS uses a new one "
                "at once, the POP3 over TLS listener opens only with one"},
    {.keyword = "LOGIN_DISABLED", .spelled = "Login_Disabled", .load = L::Low8, .get = G::Widened8,
     .set = S::Low8, .save = V::Always, .save_line = 217, .save_order = 11,
     .meaning = "with STLS: plaintext logins only on secured connections (low 8 bits)"},
    {.keyword = "UIDL_NUL_LIST", .spelled = "UIDL_nul_list", .load = L::Low8, .get = G::Widened8, .set = S::Low8,
     .save = V::Always, .save_line = 218, .save_order = 12, .default_number = 1,
     .meaning = "0: UIDL on an empty maildrop answers -ERR (low 8 bits)"},
    {.keyword = "NEW_UIDS", .spelled = "New_UIDs", .save = V::Always, .save_line = 219, .save_order = 13,
     .meaning = "non-zero: unique-ID keys come from the message's Date: header"},
    {.keyword = "NO_NUL_PASSWORDS", .spelled = "No_NUL_passwords", .load = L::Low8Widened, .save = V::Always,
     .save_line = 220, .save_order = 14, .default_number = 1,
     .meaning = "non-zero: an empty password fails without asking the host (loaded as its low 8 bits "
                "widened with their sign: 256 reads as 0)"},
    {.keyword = "ACLS_FILE", .spelled = "ACLs_File", .type = SETTING_FILE, .load = L::None, .get = G::AclFile,
     .set = S::AclFile, .default_text = "CORVANEP.ACL in the base directory",
     .meaning = "the connection control file, as a whole-file transfer only (not a line of CORVANE.INI)"},
    {.keyword = "DEFAULT_PROFILE", .spelled = "Default_Profile", .load = L::None, .default_number = 2,
     .meaning = "flags of the global profile: 1 SHOW READ, 2 MARK READ, 4 SHOW STATUS, 8 NO DELETE, "
                "16 DELETE IS FINAL (kept in POP3.PRO, not a line of CORVANE.INI)"},
    {.keyword = "SSLD_PORT", .spelled = "SSLD_Port", .save = V::Always, .save_line = 221, .save_order = 15,
     .range_by = R::Host, .low = 0, .high = 65535,
     .range_text = "is not a port (1 to 65535, or 0 for no POP3 over TLS listener)", .takes = W::Reopen,
     .meaning = "port of the POP3 over TLS listener (with SSL_Mode 8); 0: none"},
    {.keyword = "SSLD_INTERFACE", .spelled = "SSLD_Interface", .type = SETTING_TEXT, .load = L::Text,
     .get = G::TextOrEmpty, .set = S::Text, .save = V::WhenSet, .save_line = 222, .save_order = 16,
     .default_text = "none (all local addresses)", .takes = W::Reopen,
     .meaning = "local address of the POP3 over TLS listener"},
    {.keyword = "MAX_SESSIONS_PER_ADDRESS", .spelled = "Max_Sessions_Per_Address", .save = V::UnlessEqual,
     .save_line = 230, .save_order = 21, .save_unless = 10, .default_number = 10,
     .meaning = "sessions one client address may hold at once; 0: no limit"},
    {.keyword = "SESSION_LOGDAYS", .spelled = "Session_logdays", .tcp = T::LogDays, .save = V::UnlessEqual,
     .save_line = 231, .save_order = 22, .save_unless = 30, .default_number = 30,
     .unit = "days", .meaning = "days a session log is kept; 0: all"},
    {.keyword = "APOP_DISABLED", .spelled = "APOP_Disabled", .load = L::Low8, .get = G::Widened8, .set = S::Low8,
     .save = V::UnlessEqual, .save_line = 223, .save_order = 17, .save_unless = 0,
     .meaning = "non-zero: no APOP timestamp in the greeting, and APOP is an unknown command"},
    {.keyword = "LOGIN_FAILURE_DELAY", .spelled = "Login_Failure_Delay", .save = V::UnlessEqual, .save_line = 232,
     .save_order = 23, .save_unless = 2, .default_number = 2, .range_by = R::Module, .low = 0,
     .high = SETTING_LOGIN_FAILURE_DELAY_MAX, .range_text = "is outside 0 to 30 seconds",
     .unit = "seconds", .meaning = "seconds before a failed login is answered; 0: at once"},
    {.keyword = "ADDRESS_FAILURE_LIMIT", .spelled = "Address_Failure_Limit", .save = V::UnlessEqual,
     .save_line = 233, .save_order = 24, .save_unless = 10, .default_number = 10, .range_by = R::Module, .low = 0,
     .range_text = "is below 0", .meaning = "failed logins from one address that blacklist it; 0: off"},
    {.keyword = "ADDRESS_FAILURE_WINDOW", .spelled = "Address_Failure_Window", .save = V::UnlessEqual,
     .save_line = 234, .save_order = 25, .save_unless = 600, .default_number = 600, .range_by = R::Module,
     .low = 1, .range_text = "is below 1 second",
     .unit = "seconds", .meaning = "seconds over which the failed logins of one address are counted"},
};
} // namespace setting_rows

inline constexpr const SettingRow *kSettingRows = setting_rows::kRows;
inline constexpr size_t kSettingCount = std::size(setting_rows::kRows);

// The row of `keyword` (any case, without "Config."), or null.
constexpr const SettingRow *setting_row(std::string_view keyword) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < kSettingCount; ++i) {
        const std::string_view k = kSettingRows[i].keyword;
        if (k.size() != keyword.size())
            continue;
        bool same = true;
        for (size_t j = 0; same && j < k.size(); ++j)
            same = k[j] == upper(keyword[j]);
        if (same)
            return &kSettingRows[i];
    }
    return nullptr;
}

// The row's position: its keyed index.
constexpr size_t setting_index(const SettingRow &row) { return static_cast<size_t>(&row - kSettingRows); }

// The default of the number of `keyword`, for the record's initialisers (compile time).
consteval int32_t setting_default(std::string_view keyword) {
    return static_cast<int32_t>(setting_row(keyword)->default_number);
}

// True for a row whose value is a number (type 4).
constexpr bool setting_is_number(const SettingRow &row) { return row.type == SETTING_INT; }

} // namespace cp
