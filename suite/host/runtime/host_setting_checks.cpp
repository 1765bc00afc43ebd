/* Checks of the module's setting values shared by serve, ctl set and check
 * (host_setting_checks.h). Numbers are judged as the module reads them (atoi: white space, a
 * sign, digits; anything else is read as 0), certificates through the TCP library's own
 * loader, so that a check never passes what a handshake refuses.
 */
#include "host_setting_checks.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/setting_table.h"
#include "host_ctl_dispatch.h"
#include "host_ini.h"
#include "platform/tcpip_service.h"

namespace host {
namespace {

// The keyword without "Config.".
std::string bare(const std::string &keyword) {
    return strncasecmp(keyword.c_str(), "Config.", 7) == 0 ? keyword.substr(7) : keyword;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A number as an administrator writes one: white space, an optional sign, digits, white space.
bool whole_number(const std::string &text, long long &value) {
    size_t i = 0;
    while (i < text.size() && blank(text[i]))
        ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digits || i - digits > 12)
        return false;
    const size_t end = i;
    while (i < text.size() && blank(text[i]))
        ++i;
    if (i != text.size())
        return false;
    value = std::strtoll(text.substr(start, end - start).c_str(), nullptr, 10);
    return true;
}

// The number the module reads from `text` (atoi, saturated to 32 bits).
long long read_as(const std::string &text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
}

// The text settings that CORVANE.INI keeps: those whose keyed set takes a text.
bool is_saved_text(const std::string &name) {
    const cp::SettingRow *row = cp::setting_row(name);
    return row && (row->set == cp::SetRule::Text || row->set == cp::SetRule::File ||
                   row->set == cp::SetRule::TcpLogDirectory);
}

// Why a text would not come back whole from CORVANE.INI, "" when it would.
std::string text_refusal(const std::string &text) {
    if (text.size() > kTextFieldChars)
        return "is " + std::to_string(text.size()) + " characters long: the field holds at most " +
               std::to_string(kTextFieldChars);
    if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos)
        return "holds a line end, which CORVANE.INI cannot keep";
    if (!text.empty() && (blank(text.front()) || blank(text.back()) || text.front() == '\v' ||
                          text.back() == '\v' || text.front() == '\f' || text.back() == '\f'))
        return "begins or ends with a blank, which CORVANE.INI cannot keep";
    return "";
}

std::string utc_text(int64_t when) {
    const time_t t = static_cast<time_t>(when);
    std::tm tm{};
    char text[32] = "";
    if (gmtime_r(&t, &tm))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// For a keyword whose value start-up brings into its range (Stack): what it does with this
// one ("8192 is below 16384 bytes; serve uses 16384"), or "" when the value is inside.
std::string loaded_into_range(const std::string &keyword, const std::string &value) {
    const cp::SettingRow *row = cp::setting_row(bare(keyword));
    long long number = 0;
    if (!row || !row->load_clamps || !whole_number(value, number) || (number >= row->low && number <= row->high))
        return "";
    const bool below = number < row->low;
    const std::string used = std::to_string(below ? row->low : row->high);
    return std::to_string(number) + " is " + (below ? "below " : "above ") + used + " " + std::string(row->unit) +
           "; serve uses " + used;
}

} // namespace

std::string setting_value_refusal(const std::string &keyword, const std::string &value) {
    const std::string name = bare(keyword);
    if (!config_is_integer(name))
        return "";
    long long number = 0;
    if (!whole_number(value, number)) {
        std::string text = "'" + value + "' is not a number (read as " + std::to_string(read_as(value)) + ")";
        if (strcasecmp(name.c_str(), "SSL_MODE") == 0)
            text += ": TLS is not offered";
        return text;
    }
    // The ranges the server needs and the module's keyed interface leaves to the host.
    const cp::SettingRow *row = cp::setting_row(name);
    if (row && row->range_by == cp::RangeBy::Host && (number < row->low || number > row->high))
        return std::to_string(number) + " " + std::string(row->range_text);
    if (number < INT32_MIN || number > INT32_MAX)
        return std::to_string(number) + " does not fit in 32 bits";
    return "";
}

std::string text_field_refusal(const std::string &keyword, const std::string &value) {
    return is_saved_text(bare(keyword)) ? text_refusal(value) : "";
}

std::string tls_without_certificate(int ssl_mode, const std::string &certfile) {
    if ((ssl_mode & 0x9) == 0 || !certfile.empty())
        return "";
    std::string what;
    if (ssl_mode & 0x1)
        what = "STLS is not offered";
    if (ssl_mode & 0x8)
        what += std::string(what.empty() ? "" : " and ") + "no POP3 over TLS listener is opened";
    return "SSL_Mode " + std::to_string(ssl_mode) + " asks for TLS, but no SSL_Certfile is set: " + what +
           " until one is set";
}

CertificateState certificate_state(const std::string &path) {
    CertificateState state;
    char reason[512] = "";
    const int verdict = tcp_check_certificate(path.c_str(), &state.not_after, reason, sizeof reason);
    state.usable = verdict == TCP_CERT_USABLE;
    state.key_mismatch = verdict == TCP_CERT_KEY_MISMATCH;
    state.no_certificate = verdict == TCP_CERT_NO_CERTIFICATE;
    state.no_key = verdict == TCP_CERT_NO_KEY;
    state.reason = reason;
    return state;
}

std::string certificate_expiry_text(const CertificateState &state, time_t now) {
    if (!state.usable || state.not_after == 0)
        return "";
    if (state.expired(now))
        return "expired on " + utc_text(state.not_after);
    const long days = state.days_left(now);
    if (days >= kCertificateWarnDays)
        return "";
    return "expires on " + utc_text(state.not_after) + " (in " + std::to_string(days) +
           (days == 1 ? " day)" : " days)");
}

std::vector<SettingFinding> setting_findings(const std::string &ini) {
    // The last line of a keyword counts, as the module reads them in order.
    std::map<std::string, std::pair<std::string, std::string>> last; // upper case -> (as written, value)
    std::vector<std::string> order;
    for (auto &[key, value] : ini_section_values(ini, "CorvaneP")) {
        std::string upper = key;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!last.count(upper))
            order.push_back(upper);
        last[upper] = {key, value};
    }
    std::vector<SettingFinding> findings;
    for (const std::string &upper : order) {
        const auto &[key, value] = last[upper];
        if (std::string why = setting_value_refusal(key, value); !why.empty()) {
            findings.push_back({true, "[CorvaneP] " + key + " : " + value + ": " + why});
        } else if (std::string moved = loaded_into_range(key, value); !moved.empty()) {
            findings.push_back({false, "[CorvaneP] " + key + " : " + value + ": " + moved});
        }
    }
    const int ssl_mode = last.count("SSL_MODE") ? static_cast<int>(read_as(last["SSL_MODE"].second) & 0xFF) : 0;
    const std::string certfile = last.count("SSL_CERTFILE") ? last["SSL_CERTFILE"].second : "";
    if (std::string warning = tls_without_certificate(ssl_mode, certfile); !warning.empty())
        findings.push_back({false, "[CorvaneP] " + warning});
    return findings;
}

} // namespace host
