/* The settings reload (host_reload.h). */
#include "host_reload.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/profile_rule.h"
#include "platform/setting_table.h"
#include "host_file_limit.h"
#include "host_files.h"
#include "host_ini.h"
#include "host_objects.h"
#include "host_session_limit.h"
#include "host_setting_change.h"
#include "host_setting_checks.h"

namespace host {
namespace {

using cp::LoadRule;
using cp::SettingRow;

std::string upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A number as the loader's atoi reads it, saturated to 32 bits.
int32_t read_number(const std::string &text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

// The number a line's value loads as, by the row's load rule.
int32_t loaded_number(const SettingRow &row, int32_t n) {
    switch (row.load) {
    case LoadRule::Low8: return n & 0xFF;
    case LoadRule::Low8Widened: return static_cast<int8_t>(n & 0xFF);
    case LoadRule::ProfileBit: return n != 0 ? 1 : 0;
    default: return n;
    }
}

// A loaded number as the keyed get shows it.
int32_t as_got(const SettingRow &row, int32_t loaded) {
    return row.get == cp::GetRule::Widened8 ? static_cast<int8_t>(loaded & 0xFF) : loaded;
}

std::string shown(const std::string &text) { return text.empty() ? "(none)" : text; }

constexpr const char *kProfileNames[] = {"Mark read", "Show read", "Show status", "No delete", "Delete is final"};

// "Show read N -> Y, No delete Y -> N": the flags that differ.
std::string profile_change(uint32_t before, uint32_t after) {
    std::string text;
    for (size_t i = 0; i < std::size(cp::kProfileLineKeywords); ++i) {
        const uint32_t flag = cp::kProfileLineKeywords[i].flag;
        if ((before & flag) == (after & flag))
            continue;
        text += std::string(text.empty() ? "" : ", ") + kProfileNames[i] + ((before & flag) ? " Y -> N" : " N -> Y");
    }
    return text;
}

struct Item {
    const SettingRow *row;
    std::string name;  // "Config.<KEYWORD>"
    std::string value; // what the keyed set gets
    std::string what;  // "Timeout 30 -> 45"
    std::string now;   // the value in force, as shown
};

// Sets one changed value and files the outcome.
void apply(const Item &item, const std::string &checked_text, ReloadReport &report) {
    // The value as the file has it is judged first, as `ctl set` judges what it is given.
    if (std::string why = setting_value_refusal(item.name, checked_text); !why.empty()) {
        report.refused.push_back(std::string(item.row->spelled) + " " + checked_text + ": " + why + "; " + item.now +
                                 " stays in force");
        return;
    }
    const SettingChange change = change_setting(item.name, item.value);
    if (!change.done) {
        report.refused.push_back(std::string(item.row->spelled) + " " + checked_text + ": " + change.reason + "; " +
                                 item.now + " stays in force");
        return;
    }
    if (!change.warning.empty())
        report.warnings.push_back(change.warning);
    switch (item.row->takes) {
    case cp::Takes::Live: report.applied.push_back(item.what); break;
    case cp::Takes::Reopen: report.reopen.push_back(item.what); break;
    case cp::Takes::Restart: report.restart.push_back(item.what); break;
    }
}

// The host's [Host] Max_Sessions, handed to the module at each connection: a new value holds
// from the next connection on; a refused one leaves the old in force.
void reload_session_limit(const std::string &ini, ReloadReport &report) {
    const int before = session_limit();
    int after = before;
    std::string why;
    if (!session_limit_config(ini, after, why)) {
        report.refused.push_back(why + "; " + std::to_string(before) + " stays in force");
        return;
    }
    if (after == before)
        return;
    session_limit_set(after);
    report.applied.push_back("Max_Sessions " + std::to_string(before) + " -> " + std::to_string(after));
    if (std::string shortfall = open_file_shortfall(after, open_file_limit()); !shortfall.empty())
        report.warnings.push_back(shortfall);
}

} // namespace

ReloadReport reload_settings(const std::string &ini, const std::string &profile) {
    ReloadReport report;
    // The last line of a keyword counts, as the loader reads them in order.
    std::map<std::string, std::string> lines;
    for (auto &[key, value] : ini_section_values(ini, "CorvaneP"))
        lines[upper(key)] = value;

    for (size_t i = 0; i < cp::kSettingCount; ++i) {
        const SettingRow &row = cp::kSettingRows[i];
        // Not read from the section (the keyed interface's own names), legacy entries that
        // CORVANEP.ACL replaces, MARK READ (with the profile, below) and what no keyed get
        // shows (nothing to compare with).
        if (row.load == LoadRule::None || row.load == LoadRule::AclEntry || row.load == LoadRule::ProfileBit ||
            row.get == cp::GetRule::NotAvailable || row.set == cp::SetRule::NotAvailable)
            continue;
        const std::string name = "Config." + std::string(row.keyword);
        const auto line = lines.find(std::string(row.keyword));
        int code = 0;
        std::string error;
        if (cp::setting_is_number(row)) {
            int32_t current = 0;
            if (!config_get_int(name, current, code, error) || code < 1)
                continue;
            const std::string text = line != lines.end() ? line->second : std::to_string(row.default_number);
            const int32_t loaded = line != lines.end() ? loaded_number(row, read_number(text))
                                                       : static_cast<int32_t>(row.default_number);
            if (as_got(row, loaded) == current)
                continue;
            apply({&row, name, std::to_string(loaded),
                   std::string(row.spelled) + " " + std::to_string(current) + " -> " + std::to_string(as_got(row, loaded)),
                   std::to_string(current)},
                  text, report);
        } else {
            std::string current;
            if (!config_get_text(name, current, code, error) || code < 1)
                continue;
            if (line == lines.end()) {
                // The keyed interface cannot unset a text: without its line the setting goes
                // back to "none" at the next start.
                if (!current.empty())
                    report.restart.push_back(std::string(row.spelled) + " " + current + " -> " +
                                             std::string(row.default_text.empty() ? "none" : row.default_text));
                continue;
            }
            if (line->second == current)
                continue;
            apply({&row, name, line->second,
                   std::string(row.spelled) + " " + shown(current) + " -> " + shown(line->second), shown(current)},
                  line->second, report);
        }
    }

    // The global profile as start-up builds it: MARK READ from the section (on without a line),
    // then POP3.PRO's lines over the default.
    const SettingRow *mark_read = cp::setting_row("MARK_READ");
    const auto mark_line = lines.find("MARK_READ");
    uint32_t wanted = 0x02;
    if (mark_line != lines.end() && mark_read && loaded_number(*mark_read, read_number(mark_line->second)) == 0)
        wanted = 0;
    std::string text, error;
    if (read_file(profile, text, error))
        wanted = cp::profile_text_apply(text, wanted);
    int32_t current = 0;
    int code = 0;
    if (config_get_int("Config.DEFAULT_PROFILE", current, code, error) && code >= 1 &&
        static_cast<uint32_t>(current) != wanted) {
        const SettingChange change = change_setting("Config.DEFAULT_PROFILE", std::to_string(wanted));
        const std::string what = "POP3.PRO " + profile_change(static_cast<uint32_t>(current), wanted);
        if (change.done)
            report.applied.push_back(what);
        else
            report.refused.push_back(what + ": " + change.reason);
    }
    reload_session_limit(ini, report);
    return report;
}

std::vector<std::string> reload_report_lines(const ReloadReport &report) {
    std::vector<std::string> lines;
    for (const std::string &what : report.applied)
        lines.push_back("Reload: " + what + ", in effect");
    for (const std::string &what : report.reopen)
        lines.push_back("Reload: " + what + ", " + kReopenAdvice);
    for (const std::string &what : report.restart)
        lines.push_back("Reload: " + what + ", " + kRestartAdvice);
    for (const std::string &what : report.refused)
        lines.push_back("Reload: refused " + what);
    for (const std::string &what : report.warnings)
        lines.push_back("Reload: warning: " + what);
    return lines;
}

} // namespace host
