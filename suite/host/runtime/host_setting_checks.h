/* Checks of the module's setting values, one copy for every tool that judges them: `serve`
 * at start-up, `ctl set` before a change takes effect and `corvane check` on CORVANE.INI.
 * Each check says what it found in words an administrator acts on; whether a finding stops
 * the caller is the caller's rule (serve refuses only what cannot be served at all).
 * Reads files only (the certificate, CORVANE.INI); changes nothing.
 */
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace host {

// Certificates expiring within this many days are warned about.
constexpr int kCertificateWarnDays = 30;

// The most characters a text setting's value holds: the value field of a CORVANE.INI line,
// which the module's loader reads back no further.
constexpr size_t kTextFieldChars = 119;

// A value for the [CorvaneP] keyword (any case, with or without "Config."), as CORVANE.INI,
// `ctl set` or a console page gives it: why the server cannot use it ("'abc' is not a number
// (read as 0)", "70000 is not a port (1 to 65535)"), or "" when it can. Keywords of text
// settings and unknown keywords always pass.
[[nodiscard]] std::string setting_value_refusal(const std::string &keyword, const std::string &value);

// For a text setting that CORVANE.INI keeps: why `value` would not come back whole from the
// file ("is 130 characters long: the field holds at most 119", a line end, a blank at either
// end), "" when it would or the keyword is no such setting. The module refuses such a text
// itself (result -3); this is the reason that goes beside its code.
[[nodiscard]] std::string text_field_refusal(const std::string &keyword, const std::string &value);

// SSL_Mode asking for TLS (0x1 STLS or 0x8 direct TLS) without a certificate: the warning that
// TLS is then not offered, or "" when TLS is not asked for or a certificate is named.
[[nodiscard]] std::string tls_without_certificate(int ssl_mode, const std::string &certfile);

// What a certificate file is worth to the server, read as a handshake reads it.
struct CertificateState {
    bool usable = false;        // chain and key load and belong together
    bool key_mismatch = false;  // the key is not the certificate's
    bool no_certificate = false;
    bool no_key = false;
    std::string reason;         // why not usable, "" when usable
    int64_t not_after = 0;      // end of validity (UTC seconds), 0 when unknown
    [[nodiscard]] bool expired(time_t now) const { return usable && not_after != 0 && not_after <= now; }
    // Whole days left, for a usable certificate that has not expired.
    [[nodiscard]] long days_left(time_t now) const { return static_cast<long>((not_after - now) / 86400); }
};

// `path` as SSL_Certfile names it ("base:NAME" as the TCP library resolves it). Blocks for the
// file reads.
[[nodiscard]] CertificateState certificate_state(const std::string &path);

// For a usable certificate: "expired on 2026-12-01 10:00 UTC" or "expires on ... (in N days)"
// when within kCertificateWarnDays, else "".
[[nodiscard]] std::string certificate_expiry_text(const CertificateState &state, time_t now);

// One finding of the offline check of CORVANE.INI's [CorvaneP] values.
struct SettingFinding {
    bool problem = false; // false: a warning (the server still serves what it can)
    std::string text;     // "[CorvaneP] Server_Port : abc is not a number (read as 0)"
};

// The values of [CorvaneP] in `ini` as the server will read them (the last line of a keyword
// counts): values it cannot use, values start-up brings into their range (a warning: Stack
// below 16384 bytes), and TLS asked for without a certificate. The certificate
// itself is checked by the caller (it needs the base directory to resolve its name).
[[nodiscard]] std::vector<SettingFinding> setting_findings(const std::string &ini);

} // namespace host
