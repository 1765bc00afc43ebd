/* `corvane config`: the settings of CORVANE.INI as the server will take them, without a
 * running server, every keyword of the module's settings table and of the host's: one
 * "KEYWORD = value" line each, numbers as they are read, and a comment where the file says
 * something else than what takes effect (a value that is not a number, a keyword given twice,
 * a keyword nobody reads) or where an unset text needs words. `-n` prints only the settings
 * whose value is not their default, each with its default; `-d` prints the defaults.
 * Security: values are the administrator's, but printed with control characters neutralised.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/setting_table.h"
#include "host_admin.h"
#include "host_commands.h"
#include "host_console.h"
#include "host_ini.h"
#include "host_setting_table.h"

namespace host {
namespace {

using cp::LoadRule;
using cp::SettingRow;

// The row of a keyword the module reads from CORVANE.INI, or null.
const SettingRow *find_keyword(const std::string &name) {
    const SettingRow *row = cp::setting_row(name);
    return row && row->load != LoadRule::None ? row : nullptr;
}

bool is_text(const SettingRow &row) { return row.load == LoadRule::Text || row.load == LoadRule::TcpLogDirectory; }

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string clean(const std::string &text) {
    std::vector<std::string> lines = console_lines(text);
    return lines.empty() ? std::string() : lines.front();
}

// The number as the module's loader reads it (strtoll, saturated), and whether the text is
// a number at all.
long long read_number(const std::string &text, bool &is_number) {
    const char *begin = text.c_str();
    char *end = nullptr;
    long long value = std::strtoll(begin, &end, 10);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    is_number = end != begin && end && *end == '\0' && text.find_first_of("0123456789") != std::string::npos;
    return std::clamp<long long>(value, INT_MIN, INT_MAX);
}

// What a section's lines say: by upper-case key, every value in file order.
struct Given {
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> keys_as_written; // in file order, once each
};

Given given(const std::string &ini, std::string_view section) {
    Given g;
    for (auto &[key, value] : ini_section_values(ini, section)) {
        std::vector<std::string> &all = g.values[upper(key)];
        if (all.empty())
            g.keys_as_written.push_back(key);
        all.push_back(value);
    }
    return g;
}

// One printed setting.
struct Shown {
    std::string value;
    std::string note;         // after "    # ": where the file says something else than what counts
    std::string words;        // an unset value in words (not with -n)
    bool differs = false;     // from the default
    std::string default_text; // the default, as -n and -d show it
};

void print_line(const std::string &key, const Shown &s, ConfigView view) {
    std::string note = s.note;
    if (view == ConfigView::Changed)
        note += std::string(note.empty() ? "" : "; ") + "default: " + s.default_text;
    else if (!s.words.empty())
        note += std::string(note.empty() ? "" : "; ") + s.words;
    std::printf("%s =%s%s%s\n", key.c_str(), s.value.empty() ? "" : " ", s.value.c_str(),
                note.empty() ? "" : ("    # " + note).c_str());
}

// A section header, printed before the first line of the section that is printed.
struct Header {
    const char *name;
    bool printed = false;
    void print() {
        if (!printed)
            std::printf("[%s]\n", name);
        printed = true;
    }
};

std::string default_of(const SettingRow &row) {
    if (is_text(row) || row.load == LoadRule::AclEntry)
        return std::string(row.default_text);
    return std::to_string(row.default_number);
}

// The module's row as the file sets it (`values` empty: not set).
Shown module_setting(const SettingRow &k, const std::vector<std::string> &values) {
    Shown s;
    s.default_text = default_of(k);
    if (values.empty()) {
        if (is_text(k))
            s.words = std::string(k.default_text);
        else
            s.value = std::to_string(k.default_number);
        return s;
    }
    const std::string &last = values.back();
    s.value = clean(last);
    s.differs = true;
    if (!is_text(k)) {
        bool is_number = false;
        long long n = read_number(last, is_number);
        if ((k.load == LoadRule::Low8 || k.load == LoadRule::Low8Widened) && (n < 0 || n > 255)) {
            s.note = "only the low 8 bits count";
            n &= 0xFF;
        }
        if (k.load == LoadRule::Low8Widened)
            n = static_cast<int8_t>(n & 0xFF);
        if (k.load == LoadRule::ProfileBit)
            n = n != 0;
        if (!is_number)
            s.note = "'" + s.value + "' is not a number";
        if (k.load_clamps && (n < k.low || n > k.high)) {
            const long long used = n < k.low ? k.low : k.high;
            s.note += std::string(s.note.empty() ? "" : "; ") + (n < k.low ? "below " : "above ") +
                      std::to_string(used) + " " + std::string(k.unit) + "; " + std::to_string(used) + " is used";
            n = used;
        }
        s.value = std::to_string(n);
        s.differs = n != k.default_number;
    }
    if (values.size() > 1)
        s.note += std::string(s.note.empty() ? "" : "; ") + "set " + std::to_string(values.size()) +
                  " times, the last counts";
    return s;
}

void print_module_section(const std::string &ini, ConfigView view) {
    const Given g = given(ini, "CorvaneP");
    Header header{"CorvaneP"};
    if (view == ConfigView::All)
        header.print();
    for (size_t i = 0; i < cp::kSettingCount; ++i) {
        const SettingRow &k = cp::kSettingRows[i];
        if (k.load == LoadRule::None)
            continue; // keyed names only: no line of CORVANE.INI sets them
        const std::string name(k.keyword);
        auto it = g.values.find(name);
        const std::vector<std::string> none;
        const std::vector<std::string> &values = it == g.values.end() ? none : it->second;
        if (view == ConfigView::Defaults) {
            header.print();
            print_line(name, module_setting(k, {}), view);
            continue;
        }
        if (k.load == LoadRule::AclEntry) {
            if (!values.empty())
                header.print();
            for (const std::string &v : values)
                std::printf("%s = %s\n", name.c_str(), clean(v).c_str());
            if (values.empty() && view == ConfigView::All)
                std::printf("%s =    # %s\n", name.c_str(), std::string(k.default_text).c_str());
            continue;
        }
        const Shown s = module_setting(k, values);
        if (view == ConfigView::Changed && !s.differs && s.note.empty())
            continue;
        header.print();
        print_line(name, s, view);
    }
    if (view == ConfigView::Defaults)
        return;
    for (const std::string &key : g.keys_as_written)
        if (!find_keyword(key)) {
            header.print();
            std::printf("# %s: not a keyword of the POP3 module; ignored\n", clean(key).c_str());
        }
}

// A host row as the file sets it.
Shown host_setting(const HostSettingRow &row, const std::vector<std::string> &values) {
    Shown s;
    s.default_text = std::string(row.default_value.empty() ? row.default_words : row.default_value);
    if (values.empty()) {
        s.value = std::string(row.default_value);
        s.words = std::string(row.default_words);
        return s;
    }
    const std::string &last = values.back();
    s.value = clean(last);
    if (row.kind == HostKind::YesNo)
        s.value = upper(s.value);
    if (row.kind == HostKind::Number) {
        bool is_number = false;
        const long long n = read_number(last, is_number);
        if (!is_number || n < row.low || n > row.high)
            s.note = "'" + s.value + "' is not accepted (" + std::to_string(row.low) + " to " +
                     std::to_string(row.high) + (row.unit.empty() ? "" : " " + std::string(row.unit)) + ")";
        else
            s.value = std::to_string(n);
    } else if (row.kind == HostKind::YesNo && s.value != "Y" && s.value != "N") {
        s.note = "'" + s.value + "' is neither Y nor N";
    }
    s.differs = s.value != row.default_value;
    if (values.size() > 1)
        s.note += std::string(s.note.empty() ? "" : "; ") + "set " + std::to_string(values.size()) +
                  " times, the last counts";
    return s;
}

// `shared`: a section other parts of the suite read too ([GENERAL]): only the host's keys
// that the file sets are shown, and other keys are no mistake.
void print_host_section(const std::string &ini, const char *section, ConfigView view, bool shared = false) {
    const Given g = given(ini, section);
    Header header{section};
    if (view == ConfigView::All && !shared)
        header.print();
    for (size_t i = 0; i < kHostSettingCount; ++i) {
        const HostSettingRow &row = kHostSettingRows[i];
        if (!host_same_word(row.section, section))
            continue;
        const std::string name = upper(std::string(row.key));
        auto it = g.values.find(name);
        const std::vector<std::string> none;
        const std::vector<std::string> &values = it == g.values.end() || view == ConfigView::Defaults ? none : it->second;
        if (row.kind == HostKind::Lines && !values.empty()) {
            header.print();
            for (const std::string &v : values)
                std::printf("%s = %s\n", name.c_str(), clean(v).c_str());
            continue;
        }
        const Shown s = host_setting(row, values);
        if (view == ConfigView::Changed && !s.differs && s.note.empty())
            continue;
        if ((view == ConfigView::Changed || shared) && view != ConfigView::Defaults && values.empty())
            continue;
        header.print();
        print_line(name, s, view);
    }
    if (view == ConfigView::Defaults || shared)
        return;
    for (const std::string &key : g.keys_as_written)
        if (!host_setting_row(section, key)) {
            header.print();
            std::printf("# %s: not a key of the [%s] section; ignored\n", clean(key).c_str(), section);
        }
}

} // namespace

int run_config(const std::string &base, ConfigView view) {
    std::string error;
    if (!open_base(base, error, true))
        return fail(error);
    const std::string ini = base + "/CORVANE.INI";
    std::printf("# %s%s\n", ini.c_str(),
                view == ConfigView::Changed    ? ": the settings that are not their default"
                : view == ConfigView::Defaults ? ": the defaults"
                                               : "");
    // [GENERAL] is the suite's: only the keys the host and the module read are shown.
    print_host_section(ini, "GENERAL", view, true);
    print_module_section(ini, view);
    // The host's sections, in the table's order.
    std::string_view section = "GENERAL";
    for (size_t i = 0; i < kHostSettingCount; ++i)
        if (kHostSettingRows[i].section != section) {
            section = kHostSettingRows[i].section;
            print_host_section(ini, std::string(section).c_str(), view);
        }
    if (view != ConfigView::Defaults) {
        // What stops serve from starting, in the queue's words.
        QueueSettings queue;
        if (!read_queue_settings(ini, configured_server_name(ini), queue, error))
            std::printf("# %s\n", clean(error).c_str());
    }
    std::fflush(stdout);
    return 0;
}

} // namespace host
