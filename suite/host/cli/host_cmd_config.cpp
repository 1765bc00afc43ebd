/* `corvane config`: the settings of CORVANE.INI as the server will take them, without a
 * running server: one "KEYWORD = value" line per keyword set, numbers as the module reads
 * them, and a comment where the file says something else than what takes effect (a value
 * that is not a number, a keyword given twice, a keyword the module does not know).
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

#include "config/setting_table.h"
#include "host_admin.h"
#include "host_commands.h"
#include "host_console.h"
#include "host_ini.h"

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

struct Setting {
    std::string value;            // effective (last) value
    std::vector<std::string> all; // list keywords: every value
    int times = 0;
};

void print_plain_section(const std::string &ini, const char *section) {
    auto values = ini_section_values(ini, section);
    if (values.empty())
        return;
    std::printf("[%s]\n", section);
    for (auto &[key, value] : values)
        std::printf("%s = %s\n", upper(clean(key)).c_str(), clean(value).c_str());
}

} // namespace

int run_config(const std::string &base) {
    std::string error;
    if (!open_base(base, error, true))
        return fail(error);
    const std::string ini = base + "/CORVANE.INI";
    std::printf("# %s\n", ini.c_str());
    print_plain_section(ini, "GENERAL");

    std::map<std::string, Setting> settings; // by upper-case keyword
    std::vector<std::string> unknown;
    for (auto &[key, value] : ini_section_values(ini, "CorvaneP")) {
        const SettingRow *k = find_keyword(key);
        if (!k) {
            unknown.push_back(clean(key));
            continue;
        }
        Setting &s = settings[std::string(k->keyword)];
        ++s.times;
        s.value = value;
        s.all.push_back(value);
    }
    std::printf("[CorvaneP]\n");
    for (size_t i = 0; i < cp::kSettingCount; ++i) {
        const SettingRow &k = cp::kSettingRows[i];
        const std::string name(k.keyword);
        auto it = settings.find(name);
        if (it == settings.end())
            continue;
        const Setting &s = it->second;
        if (k.load == LoadRule::AclEntry) {
            for (const std::string &v : s.all)
                std::printf("%s = %s\n", name.c_str(), clean(v).c_str());
            continue;
        }
        std::string note;
        std::string shown = clean(s.value);
        if (!is_text(k)) {
            bool is_number = false;
            long long n = read_number(s.value, is_number);
            if ((k.load == LoadRule::Low8 || k.load == LoadRule::Low8Widened) && (n < 0 || n > 255)) {
                note = "only the low 8 bits count";
                n &= 0xFF;
            }
            if (k.load == LoadRule::Low8Widened)
                n = static_cast<int8_t>(n & 0xFF);
            if (!is_number)
                note = "'" + shown + "' is not a number";
            shown = std::to_string(n);
        }
        if (s.times > 1)
            note += std::string(note.empty() ? "" : "; ") + "set " + std::to_string(s.times) +
                    " times, the last counts";
        std::printf("%s = %s%s\n", name.c_str(), shown.c_str(), note.empty() ? "" : ("    # " + note).c_str());
    }
    for (const std::string &key : unknown)
        std::printf("# %s: not a keyword of the POP3 module; ignored\n", key.c_str());

    print_plain_section(ini, "Host");
    print_plain_section(ini, "EventDaemon");
    // The queue's settings in effect, defaults included.
    QueueSettings queue;
    if (read_queue_settings(ini, configured_server_name(ini), queue, error)) {
        std::printf("[Queue]\nSENDMAIL = %s\nREMOTE = %s\nRETRY = %d\nRETRY_MAX = %d\nLIFETIME = %d\n"
                    "SENDMAIL_TIMEOUT = %d\n",
                    clean(queue.sendmail).c_str(), queue.remote ? "Y" : "N", queue.retry_seconds,
                    queue.retry_max_seconds, queue.lifetime_seconds, queue.sendmail_timeout_seconds);
    } else {
        std::printf("# %s\n", clean(error).c_str());
    }
    std::fflush(stdout);
    return 0;
}

} // namespace host
