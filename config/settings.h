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
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "config/acl.h"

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
    std::atomic<int8_t> session_logmode = 0;    // also held by the TCP library
    std::atomic<int32_t> stack = 32768;         // session thread stack bytes
    std::atomic<int32_t> form3 = 101;           // loaded and saved only
    std::atomic<int32_t> timeout = 30;          // seconds
    std::atomic<int32_t> server_port = 110;
    std::atomic<int32_t> rfc1939_list = 1;
    Text interface_addr = nullptr;              // "interface": plain listener address; null = all
    Text popalias_file = nullptr;               // null: "POPALIAS.COR" in the base directory
    std::atomic<uint8_t> ssl_mode = 0;
    Text ssl_certfile = nullptr;
    std::atomic<uint8_t> login_disabled = 0;
    std::atomic<uint8_t> uidl_nul_list = 1;
    std::atomic<int32_t> new_uids = 0;
    std::atomic<int32_t> no_nul_passwords = 1;
    std::atomic<int32_t> ssld_port = 0;
    Text ssld_interface = nullptr;
    std::atomic<uint32_t> default_profile = PROFILE_MARK_READ;
    std::atomic<uint8_t> save_on_shutdown = 0;
    std::atomic<int32_t> max_sessions_per_address = 10; // sessions one client address may hold; 0: no limit
    std::atomic<int32_t> session_log_days = 30; // days a session log is kept (also held by the TCP library); 0: all
    std::atomic<uint8_t> apop_disabled = 0;     // greeting without APOP timestamp; APOP then unknown
    std::atomic<int32_t> login_failure_delay = 2;    // seconds before a failed login is answered; 0: none
    std::atomic<int32_t> address_failure_limit = 10; // failed logins from one address that blacklist it; 0: off
    std::atomic<int32_t> address_failure_window = 600; // seconds over which they are counted
    AclList acl;                          // the module's connection control list

    // Fixed values: nothing sets them.
    static constexpr int32_t max_sessions = 100;
    static constexpr int32_t max_password_failures = 2;
    static constexpr uint8_t lock_accounts = 1;
    static constexpr int32_t lock_seconds = 300;
    static constexpr int32_t blacklist_enabled = 1;
    static constexpr int32_t blacklist_seconds = 1800;
};

// The longest Login_Failure_Delay, in seconds: well inside any client's reply time-out.
constexpr int32_t LOGIN_FAILURE_DELAY_MAX = 30;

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

// The host name for texts that need one: myname, or "localhost" when MYNAME is unset.
const char *settings_host_name();

} // namespace cp
