/* load_settings: fills ServerSettings from the GENERAL and CorvaneP sections of CORVANE.INI
 * (each CorvaneP line as its row of the settings table says), hands the time-out and
 * session-log values to the TCP library, then loads CORVANEP.ACL and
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
#include "config/setting_fields.h"
#include "config/settings_save.h"
#include "platform/setting_table.h"
#include "config/settings.h"
#include "module/log.h"
#include "module/module_state.h"
#include "platform/baselib.h"
#include "platform/tcpip.h"

namespace cp {
namespace {

constexpr int INI_LINE_CHARS = 179;
constexpr int KEYWORD_SIZE = 64;
constexpr int VALUE_SIZE = 120;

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

// A [CorvaneP] line, as its row of the settings table says it loads.
void apply_module_keyword(const char *keyword, const char *value) {
    ServerSettings &s = settings();
    const SettingRow *row = setting_row(keyword);
    if (!row || row->load == LoadRule::None) {
        console_print(0, "Warning: unknown keyword '%s' in CORVANE.INI.\n", keyword);
        return;
    }
    const bool numeric = row->load != LoadRule::Text && row->load != LoadRule::AclEntry &&
                         row->load != LoadRule::TcpLogDirectory;
    if (numeric && !is_number(value))
        console_print(0, "Warning: value '%s' of keyword '%s' in CORVANE.INI is not a number; read as %d.\n", value,
                      keyword, config_atoi(value));
    const int32_t number = config_atoi(value);
    switch (row->load) {
    case LoadRule::None: return;
    case LoadRule::Text: settings_set_text(*setting_text(s, *row), value); break;
    case LoadRule::Number: setting_store_number(s, *row, number); break;
    case LoadRule::Low8: setting_store_number(s, *row, number & 0xFF); break;
    case LoadRule::Low8Widened: setting_store_number(s, *row, static_cast<int8_t>(number & 0xFF)); break;
    case LoadRule::ProfileBit: setting_store_profile_bit(s, *row, number != 0); break;
    case LoadRule::AclEntry: acl_add_legacy(s.acl, value, row->load_acl_flags); break;
    case LoadRule::TcpLogDirectory: tcp_set_global_logging(module().tcp, value, "CP", -1); break;
    }
    if (row->tcp != TcpHandoff::Certificate) // the listener hands the loaded name on when it opens
        setting_hand_to_tcp(s, *row);
}

// A value outside the range of a row whose loader brings it into it (Stack: session threads
// with a smaller stack could not serve a client, and beyond the largest a value is a typing
// error): the nearer end is used, with a warning, so that a saved configuration always starts.
void clamp_loaded_values(ServerSettings &s) {
    for (size_t i = 0; i < kSettingCount; ++i) {
        const SettingRow &row = kSettingRows[i];
        const int32_t value = setting_number(s, row);
        if (!row.load_clamps || (value >= row.low && value <= row.high))
            continue;
        const bool below = value < row.low;
        const long long used = below ? row.low : row.high;
        console_print(0, "Warning: %.*s %d in CORVANE.INI is %s %lld %.*s; %lld is used.\n",
                      static_cast<int>(row.spelled.size()), row.spelled.data(), value, below ? "below" : "above",
                      used, static_cast<int>(row.unit.size()), row.unit.data(), used);
        setting_store_number(s, row, static_cast<int32_t>(used));
    }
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
    clamp_loaded_values(s);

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
    (void)read_profile(profile.c_str(), default_profile);
    s.default_profile = default_profile;
    // What the files hold now and what the server made of them: a later save writes only what
    // the server changes (settings_save.h).
    settings_baselines_take(acl_read);
    return 1;
}

} // namespace cp
