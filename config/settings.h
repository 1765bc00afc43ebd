/* ServerSettings: the one process-wide settings record.
 *
 * Filled with defaults at library load, overwritten from CORVANE.INI by load_settings during
 * _cpmi_init, then changed one field at a time through the keyed interface on the host's
 * thread. The listener and sessions read it without a lock: numeric fields are read whole,
 * and a replaced text stays valid for the life of the process (settings_set_text retires the
 * old copy instead of freeing it), so a session that still holds the old pointer is safe.
 */
#pragma once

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
    const char *myname = nullptr;         // host name: APOP timestamp, closing line, Message-IDs
    const char *scratch = nullptr;        // temporary files; null: the host's scratch directory
    const char *logfile = nullptr;        // general log file; null or "" means none
    int8_t session_logmode = 0;           // also held by the TCP library
    int32_t stack = 32768;                // session thread stack bytes
    int32_t form3 = 101;                  // loaded and saved only
    int32_t timeout = 30;                 // seconds
    int32_t server_port = 110;
    int32_t rfc1939_list = 1;
    const char *interface_addr = nullptr; // "interface": plain listener address; null = all
    const char *popalias_file = nullptr;  // null: "POPALIAS.COR" in the base directory
    uint8_t ssl_mode = 0;
    const char *ssl_certfile = nullptr;
    uint8_t login_disabled = 0;
    uint8_t uidl_nul_list = 1;
    int32_t new_uids = 0;
    int32_t no_nul_passwords = 1;
    int32_t ssld_port = 0;
    const char *ssld_interface = nullptr;
    uint32_t default_profile = PROFILE_MARK_READ;
    uint8_t save_on_shutdown = 0;
    int32_t max_sessions_per_address = 10; // sessions one client address may hold; 0: no limit
    int32_t session_log_days = 30;        // days a session log is kept (also held by the TCP library); 0: all
    AclList acl;                          // the module's connection control list

    // Fixed values: nothing sets them.
    static constexpr int32_t max_sessions = 100;
    static constexpr int32_t max_password_failures = 2;
    static constexpr uint8_t lock_accounts = 1;
    static constexpr int32_t lock_seconds = 300;
    static constexpr int32_t blacklist_enabled = 1;
    static constexpr int32_t blacklist_seconds = 1800;
};

// The one record.
ServerSettings &settings();

// Replaces a text field with a copy of `value` (null to unset). The old copy is kept alive
// until the process ends, because session threads may still be reading it.
void settings_set_text(const char *&field, const char *value);

// Restores every field to its default (tests; library load).
void settings_reset();

// The host name for texts that need one: myname, or "localhost" when MYNAME is unset.
const char *settings_host_name();

} // namespace cp
