/* ServerSettings: the one process-wide settings record.
 *
 * Filled with defaults at library load, overwritten from CORVANE.INI by load_settings during
 * _cpmi_init, then changed one field at a time through the keyed interface on the host's
 * thread, while the listener and the sessions read it without a lock. So every field is an
 * atomic: a reader sees a number or a text pointer whole, old or new, never half of a change,
 * and a text's bytes are complete before its pointer is published (release on the store,
 * acquire on the load). A text is never changed in place: settings_set_text publishes a fresh
 * copy and retires the old one instead of freeing it, so a session that still holds the old
 * pointer keeps a valid text. A reader that uses a text twice loads it once into a local.
 * The defaults of the keyword fields are the settings table's (platform/setting_table.h).
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "config/acl.h"
#include "platform/setting_table.h"

namespace cp {

// POP3 profile flags.
enum ProfileFlag : uint32_t {
    PROFILE_SHOW_READ = 0x01,
    PROFILE_MARK_READ = 0x02,
    PROFILE_SHOW_STATUS = 0x04,
    PROFILE_NO_DELETE = 0x08,
    PROFILE_DELETE_IS_FINAL = 0x10,
};

// ssl_mode bits.
enum SslMode : uint8_t {
    SSL_MODE_STLS = 0x1,
    SSL_MODE_DIRECT = 0x8,
};

struct ServerSettings {
    using Text = std::atomic<const char *>;

    Text myname = nullptr;                      // host name: APOP timestamp, closing line, Message-IDs
    Text scratch = nullptr;                     // temporary files; null: the host's scratch directory
    Text logfile = nullptr;                     // general log file; null or "" means none
    std::atomic<int8_t> session_logmode{static_cast<int8_t>(setting_default("SESSION_LOGMODE"))};    // also held by the TCP library
    std::atomic<int32_t> stack{setting_default("STACK")};         // session thread stack bytes
    std::atomic<int32_t> form3{setting_default("FORM3")};           // loaded and saved only
    std::atomic<int32_t> timeout{setting_default("TIMEOUT")};          // seconds
    std::atomic<int32_t> server_port{setting_default("SERVER_PORT")};
    std::atomic<int32_t> rfc1939_list{setting_default("RFC1939_LIST")};
    Text interface_addr = nullptr;              // "interface": plain listener address; null = all
    Text popalias_file = nullptr;               // null: "POPALIAS.COR" in the base directory
    std::atomic<uint8_t> ssl_mode{static_cast<uint8_t>(setting_default("SSL_MODE"))};
    Text ssl_certfile = nullptr;
    std::atomic<uint8_t> login_disabled{static_cast<uint8_t>(setting_default("LOGIN_DISABLED"))};
    std::atomic<uint8_t> uidl_nul_list{static_cast<uint8_t>(setting_default("UIDL_NUL_LIST"))};
    std::atomic<int32_t> new_uids{setting_default("NEW_UIDS")};
    std::atomic<int32_t> no_nul_passwords{setting_default("NO_NUL_PASSWORDS")};
    std::atomic<int32_t> ssld_port{setting_default("SSLD_PORT")};
    Text ssld_interface = nullptr;
    std::atomic<uint32_t> default_profile{static_cast<uint32_t>(setting_default("DEFAULT_PROFILE"))};
    std::atomic<uint8_t> save_on_shutdown = 0;
    std::atomic<int32_t> max_sessions_per_address{setting_default("MAX_SESSIONS_PER_ADDRESS")}; // sessions one client address may hold; 0: no limit
    std::atomic<int32_t> session_log_days{setting_default("SESSION_LOGDAYS")}; // days a session log is kept (also held by the TCP library); 0: all
    std::atomic<uint8_t> apop_disabled{static_cast<uint8_t>(setting_default("APOP_DISABLED"))};     // greeting without APOP timestamp; APOP then unknown
    std::atomic<int32_t> login_failure_delay{setting_default("LOGIN_FAILURE_DELAY")};    // seconds before a failed login is answered; 0: none
    std::atomic<int32_t> address_failure_limit{setting_default("ADDRESS_FAILURE_LIMIT")}; // failed logins from one address that blacklist it; 0: off
    std::atomic<int32_t> address_failure_window{setting_default("ADDRESS_FAILURE_WINDOW")}; // seconds over which they are counted
    AclList acl;                          // the module's connection control list

    // Fixed values: nothing sets them. max_sessions is the limit unless the host sets another
    // (settings_session_limit).
    static constexpr int32_t max_sessions = 100;
    static constexpr int32_t max_password_failures = 2;
    static constexpr uint8_t lock_accounts = 1;
    static constexpr int32_t lock_seconds = 300;
    static constexpr int32_t blacklist_enabled = 1;
    static constexpr int32_t blacklist_seconds = 1800;
};

// The longest Login_Failure_Delay, in seconds: well inside any client's reply time-out.
constexpr int32_t LOGIN_FAILURE_DELAY_MAX = static_cast<int32_t>(SETTING_LOGIN_FAILURE_DELAY_MAX);

// Readers pay a plain load: the atomics of the record never take a lock.
static_assert(ServerSettings::Text::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint8_t>::is_always_lock_free &&
              std::atomic<int8_t>::is_always_lock_free);

// The one record.
ServerSettings &settings();

// Replaces a text field with a copy of `value` (null to unset), published whole. The old copy
// is kept alive until the process ends, because session threads may still be reading it.
void settings_set_text(ServerSettings::Text &field, const char *value);

// Restores every field to its default (tests; library load).
void settings_reset();

// The concurrent session limit in force: the host's when it sets one (GetHostValue
// HOST_VALUE_MAX_SESSIONS), else max_sessions. Asked afresh at each call (the host may change
// it at a reload); no lock.
[[nodiscard]] int32_t settings_session_limit();

// The host name for texts that need one: myname, or "localhost" when MYNAME is unset.
const char *settings_host_name();

} // namespace cp
