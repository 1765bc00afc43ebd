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

#include "host_admin.h"
#include "host_commands.h"
#include "host_console.h"
#include "host_ini.h"

namespace host {
namespace {

enum class Kind { Text, Number, Low8, List };

// The [CorvaneP] keywords the module reads, in its order.
struct Keyword {
    const char *name;
    Kind kind;
};
constexpr Keyword kKeywords[] = {
    {"SCRATCH", Kind::Text},         {"LOGFILE", Kind::Text},         {"SESSION_LOGGING", Kind::Text},
    {"SESSION_LOGMODE", Kind::Low8}, {"STACK", Kind::Number},         {"FORM3", Kind::Number},
    {"TIMEOUT", Kind::Number},       {"SERVER_PORT", Kind::Number},   {"RFC1939_LIST", Kind::Number},
    {"MARK_READ", Kind::Number},     {"INTERFACE", Kind::Text},       {"REFUSE", Kind::List},
    {"ALLOW", Kind::List},           {"POPALIAS_FILE", Kind::Text},   {"SSL_MODE", Kind::Low8},
    {"SSL_CERTFILE", Kind::Text},    {"LOGIN_DISABLED", Kind::Low8},  {"UIDL_NUL_LIST", Kind::Low8},
    {"NEW_UIDS", Kind::Number},      {"NO_NUL_PASSWORDS", Kind::Low8}, {"SSLD_PORT", Kind::Number},
    {"SSLD_INTERFACE", Kind::Text},  {"MAX_SESSIONS_PER_ADDRESS", Kind::Number},
    {"SESSION_LOGDAYS", Kind::Number}, {"APOP_DISABLED", Kind::Low8}, {"LOGIN_FAILURE_DELAY", Kind::Number},
    {"ADDRESS_FAILURE_LIMIT", Kind::Number}, {"ADDRESS_FAILURE_WINDOW", Kind::Number},
};

const Keyword *find_keyword(const std::string &name) {
    for (const Keyword &k : kKeywords)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return &k;
    return nullptr;
}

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
        const Keyword *k = find_keyword(key);
        if (!k) {
            unknown.push_back(clean(key));
            continue;
        }
        Setting &s = settings[k->name];
        ++s.times;
        s.value = value;
        s.all.push_back(value);
    }
    std::printf("[CorvaneP]\n");
    for (const Keyword &k : kKeywords) {
        auto it = settings.find(k.name);
        if (it == settings.end())
            continue;
        const Setting &s = it->second;
        if (k.kind == Kind::List) {
            for (const std::string &v : s.all)
                std::printf("%s = %s\n", k.name, clean(v).c_str());
            continue;
        }
        std::string note;
        std::string shown = clean(s.value);
        if (k.kind != Kind::Text) {
            bool is_number = false;
            long long n = read_number(s.value, is_number);
            if (k.kind == Kind::Low8 && (n < 0 || n > 255)) {
                note = "only the low 8 bits count";
                n &= 0xFF;
            }
            if (!is_number)
                note = "'" + shown + "' is not a number";
            shown = std::to_string(n);
        }
        if (s.times > 1)
            note += std::string(note.empty() ? "" : "; ") + "set " + std::to_string(s.times) +
                    " times, the last counts";
        std::printf("%s = %s%s\n", k.name, shown.c_str(), note.empty() ? "" : ("    # " + note).c_str());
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
