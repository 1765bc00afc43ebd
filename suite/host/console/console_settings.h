/* The web console's settings: the [Console] section of CORVANE.INI.
 *
 *   [Console]
 *   Port        : 8110          0 or missing: no console
 *   Interface   : 127.0.0.1     the address to listen on (loopback by default)
 *   Certificate : /path/c.pem   certificate and key (PEM) for HTTPS; needed for any
 *                               address that is not loopback
 *   Host_Names  : admin.example the names (besides the address) a browser may use in Host;
 *                               needed for a wildcard Interface (0.0.0.0, ::), whose links
 *                               name the first of them
 *   Timeout     : 900           seconds a console session may stay idle
 */
#pragma once

#include <string>
#include <vector>

#include "host_setting_table.h"

namespace host {

// What each of the host's HTTP listeners (the console, the metrics) is set with.
struct HttpListenerSettings {
    int port = 0;
    std::string interface = "127.0.0.1";
    std::string certificate;
    std::string certificate_pem; // its text, read with the settings (before privileges are given up)
};

// The rows of a section's Port, Interface and Certificate keys, and the section's name as the
// messages give it ("[Console]").
struct HttpListenerKeys {
    const HostSettingRow &port, &interface, &certificate;
    const char *section;
};

// Takes `key` = `value` when it is one of the listener's keys: 1 taken, 0 not one of them, -1 a
// port outside 0-65535 (`error` says so).
[[nodiscard]] int read_listener_key(const HttpListenerKeys &keys, const std::string &key, const std::string &value,
                                    HttpListenerSettings &out, std::string &error);
// After the section was read: false with `error` when the interface is not a numeric address,
// or, for a listener that is on, when its certificate cannot be read or holds no PEM
// certificate and key.
[[nodiscard]] bool check_listener(const HttpListenerKeys &keys, HttpListenerSettings &out, std::string &error);

struct ConsoleSettings : HttpListenerSettings {
    std::vector<std::string> host_names;
    int timeout_seconds = 900;
};

// The [Console] section of `ini_path`. False with `error` for a value that cannot be used: a
// port outside 0-65535, an interface that is not a numeric address, an address other than
// loopback without a certificate, a wildcard address without host names (no browser could name
// it in Host), a certificate file that cannot be read or holds no PEM certificate and key, a
// time-out under 1 second.
[[nodiscard]] bool console_settings(const std::string &ini_path, ConsoleSettings &out, std::string &error);

// The text of the PEM file at `path` into `pem`; false when it cannot be read or holds no
// certificate and private key. Reads the file (call before privileges are given up).
[[nodiscard]] bool read_pem_certificate(const std::string &path, std::string &pem);

// True for 127.0.0.0/8 and ::1.
[[nodiscard]] bool is_loopback_address(const std::string &address);
// True for 0.0.0.0 and :: (every address of the machine).
[[nodiscard]] bool is_wildcard_address(const std::string &address);

} // namespace host
