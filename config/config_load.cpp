/* load_settings: fills ServerSettings from the GENERAL and CorvaneP sections of CORVANE.INI,
 * hands the time-out and session-log values to the TCP library, then loads CORVANEP.ACL and
 * the global POP3.PRO.
 *
 * Security: the file is the administrator's, but any bytes load: a line is read up to 179
 * characters and the rest of a longer one is dropped (never read as a line of its own);
 * keywords and values are cut to their fields (63 and 119). Section headers follow the
 * suite's rule (ini_section_header), the one the host's section rewrite uses.
 */
#include "config/settings_load.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "config/config_file.h"
#include "config/config_number.h"
#include "config/profile.h"
#include "config/settings.h"
#include "module/log.h"
#include "module/module_state.h"
#include "module/threads.h"
#include "platform/baselib.h"
#include "platform/tcpip.h"

namespace cp {
namespace {

constexpr int INI_LINE_CHARS = 179;
constexpr int KEYWORD_SIZE = 64;
constexpr int VALUE_SIZE = 120;

using KeywordHandler = void (*)(ServerSettings &s, const char *value);

uint8_t low8(const char *value) { return static_cast<uint8_t>(config_atoi(value) & 0xFF); }

// The CorvaneP keywords, in the order a line's keyword is compared with them.
struct LoadKeyword {
    const char *name;
    KeywordHandler apply;
    bool numeric = false; // the value is read as a number (a value that is none is reported)
};

const LoadKeyword kKeywords[] = {
    {"SCRATCH", [](ServerSettings &s, const char *v) { settings_set_text(s.scratch, v); }},
    {"LOGFILE", [](ServerSettings &s, const char *v) { settings_set_text(s.logfile, v); }},
    {"SESSION_LOGGING", [](ServerSettings &, const char *v) { tcp_set_global_logging(module().tcp, v, "CP", -1); }},
    {"SESSION_LOGMODE",
     [](ServerSettings &s, const char *v) {
         s.session_logmode = static_cast<int8_t>(low8(v));
         tcp_set_global_logging(module().tcp, nullptr, "CP", s.session_logmode);
     }, true},
    {"STACK", [](ServerSettings &s, const char *v) { s.stack = config_atoi(v); }, true},
    {"FORM3", [](ServerSettings &s, const char *v) { s.form3 = config_atoi(v); }, true},
    {"TIMEOUT",
     [](ServerSettings &s, const char *v) {
         s.timeout = config_atoi(v);
         tcp_set_global(module().tcp, TCP_GLOBAL_TIMEOUT, s.timeout);
     }, true},
    {"SERVER_PORT", [](ServerSettings &s, const char *v) { s.server_port = config_atoi(v); }, true},
    {"RFC1939_LIST", [](ServerSettings &s, const char *v) { s.rfc1939_list = config_atoi(v); }, true},
    {"MARK_READ",
     [](ServerSettings &s, const char *v) {
         if (config_atoi(v))
             s.default_profile |= PROFILE_MARK_READ;
         else
             s.default_profile &= ~static_cast<uint32_t>(PROFILE_MARK_READ);
     }, true},
    {"INTERFACE", [](ServerSettings &s, const char *v) { settings_set_text(s.interface_addr, v); }},
    {"REFUSE", [](ServerSettings &s, const char *v) { acl_add_legacy(s.acl, v, ACL_REFUSE); }},
    {"ALLOW", [](ServerSettings &s, const char *v) { acl_add_legacy(s.acl, v, 0); }},
    {"POPALIAS_FILE", [](ServerSettings &s, const char *v) { settings_set_text(s.popalias_file, v); }},
    {"SSL_MODE", [](ServerSettings &s, const char *v) { s.ssl_mode = low8(v); }, true},
    {"SSL_CERTFILE", [](ServerSettings &s, const char *v) { settings_set_text(s.ssl_certfile, v); }},
    {"LOGIN_DISABLED", [](ServerSettings &s, const char *v) { s.login_disabled = low8(v); }, true},
    {"UIDL_NUL_LIST", [](ServerSettings &s, const char *v) { s.uidl_nul_list = low8(v); }, true},
    {"NEW_UIDS", [](ServerSettings &s, const char *v) { s.new_uids = config_atoi(v); }, true},
    // The low 8 bits widened again with their sign: 256 reads as 0.
    {"NO_NUL_PASSWORDS",
     [](ServerSettings &s, const char *v) { s.no_nul_passwords = static_cast<int8_t>(low8(v)); }, true},
    {"SSLD_PORT", [](ServerSettings &s, const char *v) { s.ssld_port = config_atoi(v); }, true},
    {"SSLD_INTERFACE", [](ServerSettings &s, const char *v) { settings_set_text(s.ssld_interface, v); }},
    {"MAX_SESSIONS_PER_ADDRESS", [](ServerSettings &s, const char *v) { s.max_sessions_per_address = config_atoi(v); }},
    {"SESSION_LOGDAYS",
     [](ServerSettings &s, const char *v) {
         s.session_log_days = config_atoi(v);
         tcp_set_global(module().tcp, TCP_GLOBAL_LOG_DAYS, s.session_log_days);
     }},
    {"APOP_DISABLED", [](ServerSettings &s, const char *v) { s.apop_disabled = low8(v); }},
    {"LOGIN_FAILURE_DELAY", [](ServerSettings &s, const char *v) { s.login_failure_delay = config_atoi(v); }},
    {"ADDRESS_FAILURE_LIMIT", [](ServerSettings &s, const char *v) { s.address_failure_limit = config_atoi(v); }},
    {"ADDRESS_FAILURE_WINDOW", [](ServerSettings &s, const char *v) { s.address_failure_window = config_atoi(v); }},
};

// Reads the next line of `file` into `line`: at most INI_LINE_CHARS characters (the line end
// among them); the rest of a longer line is read and dropped, so that it is never taken for a
// line of its own (a value's tail must not become a setting or a section header). Bytes are
// counted, not searched for, so a NUL inside a line changes nothing. False at the end.
bool read_ini_line(FILE *file, char (&line)[INI_LINE_CHARS + 1]) {
    size_t n = 0;
    bool any = false;
    int c;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (n < INI_LINE_CHARS)
            line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[n] = '\0';
    return any;
}

// Calls `on_line` with keyword and value for every keyword line until the next section
// header (the suite's rule, which the host's section rewrite also follows) or the end of
// the file.
template <typename OnLine> void read_section(FILE *file, OnLine on_line) {
    char line[INI_LINE_CHARS + 1];
    char keyword[KEYWORD_SIZE];
    char value[VALUE_SIZE];
    while (read_ini_line(file, line)) {
        if (ini_section_header(line, std::strlen(line), nullptr, nullptr))
            break;
        if (parse_line(line, keyword, sizeof keyword, value, sizeof value, ':'))
            on_line(keyword, value);
    }
}

// A number as the administrator means one: white space, an optional sign, digits, white space.
bool is_number(const char *text) {
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == digits)
        return false;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    return *p == '\0';
}

void apply_module_keyword(const char *keyword, const char *value) {
    for (const LoadKeyword &k : kKeywords)
        if (strcasecmp(keyword, k.name) == 0) {
            if (k.numeric && !is_number(value))
                console_print(0, "Warning: value '%s' of keyword '%s' in CORVANE.INI is not a number; read as %d.\n",
                              value, keyword, config_atoi(value));
            k.apply(settings(), value);
            return;
        }
    console_print(0, "Warning: unknown keyword '%s' in CORVANE.INI.\n", keyword);
}

} // namespace

int find_section(FILE *file, const char *section) {
    if (!file || !section)
        return 0;
    std::rewind(file);
    char line[INI_LINE_CHARS + 1];
    while (read_ini_line(file, line))
        if (ini_is_section(line, section))
            return 1;
    return 0;
}

bool settings_value_loads_whole(std::string_view value) {
    // The longest saved line ("Session_logging : " and a full value) stays within the line.
    static_assert(18 + (VALUE_SIZE - 1) + 1 <= INI_LINE_CHARS);
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (value.size() > static_cast<size_t>(VALUE_SIZE - 1))
        return false;
    if (value.find_first_of("\r\n") != std::string_view::npos || value.find('\0') != std::string_view::npos)
        return false;
    return value.empty() || (!blank(value.front()) && !blank(value.back()));
}

int load_settings() {
    ServerSettings &s = settings();
    acl_reset(s.acl);

    const std::string ini = config_base_path("CORVANE.INI");
    FILE *file = std::fopen(ini.c_str(), "r");
    if (!file) {
        std::fputs("\n\nFatal error: unable to open CORVANE.INI\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!find_section(file, "GENERAL")) {
        std::fclose(file);
        std::fputs("\n\nFatal error: no GENERAL section in CORVANE.INI.\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    read_section(file, [&s](const char *keyword, const char *value) {
        if (strcasecmp(keyword, "MYNAME") == 0)
            settings_set_text(s.myname, value);
    });
    if (find_section(file, "CorvaneP"))
        read_section(file, apply_module_keyword);
    std::fclose(file);
    if (!stack_setting_valid(s.stack)) {
        // Session threads with a smaller stack could not serve a client, and beyond the
        // largest a value is a typing error: the nearest accepted size is used, so that a
        // saved configuration always starts.
        const bool below = s.stack < static_cast<long long>(STACK_SETTING_MIN);
        const size_t used = below ? STACK_SETTING_MIN : STACK_SETTING_MAX;
        console_print(0, "Warning: Stack %d in CORVANE.INI is %s %zu bytes; %zu is used.\n", s.stack.load(),
                      below ? "below" : "above", used, used);
        s.stack = static_cast<int32_t>(used);
    }

    // CORVANEP.ACL replaces the legacy REFUSE/ALLOW entries unless the host forbids reading
    // it; without the file, legacy entries are kept and saved to it at shut-down.
    const bool acl_locked = host().GetHostValue && host().GetHostValue(HOST_VALUE_ACL_LOCKED) != 0;
    bool acl_read = false;
    if (!acl_locked) {
        AclList from_file;
        if (acl_load(from_file, "CORVANEP.ACL")) {
            s.acl.replace(*from_file.entries());
            acl_read = true;
        }
    }
    if (!acl_read && !s.acl.entries()->empty() && !acl_locked)
        s.save_on_shutdown = 1;

    const std::string profile = config_base_path("POP3.PRO");
    uint32_t default_profile = s.default_profile;
    (void)read_profile(nullptr, profile.c_str(), default_profile);
    s.default_profile = default_profile;
    return 1;
}

} // namespace cp
