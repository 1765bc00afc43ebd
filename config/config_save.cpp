/* save_settings: writes the module's section of CORVANE.INI (through the host, from the
 * exclusively created temporary file CPCONFIG.$$$; the lines, their order and conditions are
 * the settings table's), CORVANEP.ACL and the global POP3.PRO.
 * The section's lines the save does not write (comments, blank lines, hand-added keywords)
 * are carried over where they stand; the written ones replace their keyword's line. A file
 * changed on disk since the module read it is re-read first, and only the keys the server
 * changed are written (save_baseline.h has the rule); each save says on the console what it
 * wrote and kept per file. A file that already holds what the save would write is not
 * rewritten.
 * Each file is replaced only by a completely written copy; a failed write leaves it as it was
 * and is reported, with the system's reason, to the host's system log.
 */
#include "config/settings_save.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <vector>

#include "config/acl.h"
#include "config/config_file.h"
#include "config/line_merge.h"
#include "config/settings_load.h"
#include "config/profile.h"
#include "config/setting_fields.h"
#include "config/save_baseline.h"
#include "platform/setting_table.h"
#include "config/settings.h"
#include "module/log.h"
#include "module/module_state.h"
#include "platform/baselib.h"
#include "platform/tcpip.h"
#include "resources/strings.h"

namespace cp {
namespace {

constexpr int RESOURCE_LINE_CHARS = 255;

// The exclusive creation of the temporary section file; a stale regular file of that name
// (left by an interrupted save) is removed first, anything else makes the save fail.
FILE *create_section_file(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EEXIST; // the name is taken by something that is no file of ours
            return nullptr;
        }
        if (unlink(path.c_str()) != 0)
            return nullptr;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        unlink(path.c_str());
    }
    return file;
}

bool is_set(const char *text) { return text && *text; }

// A text value as one line of the section: cut at its first line end, so that a value can
// never add lines (settings) of its own to CORVANE.INI.
std::string one_line(const char *text) { return std::string(text, std::strcspn(text, "\r\n")); }

// The rows that a save may write, in the order of their lines.
std::vector<const SettingRow *> saved_rows() {
    std::vector<const SettingRow *> rows;
    for (size_t i = 0; i < kSettingCount; ++i)
        if (kSettingRows[i].save != SaveRule::Never)
            rows.push_back(&kSettingRows[i]);
    std::sort(rows.begin(), rows.end(),
              [](const SettingRow *a, const SettingRow *b) { return a->save_order < b->save_order; });
    return rows;
}

// The section lines in their order, each under its row's condition.
bool write_section(FILE *f, const ServerSettings &s) {
    static const std::vector<const SettingRow *> rows = saved_rows();
    // The TCP library's session-log directory and mode, asked once.
    char directory[BASE_PATH_MAX] = "";
    const int mode = tcp_get_global_logging(module().tcp, directory, sizeof directory);
    bool ok = true;
    for (const SettingRow *row : rows) {
        const ServerSettings::Text *field = setting_text(s, *row);
        const char *text = field ? field->load() : nullptr;
        const int32_t number = row->load == LoadRule::ProfileBit ? ((s.default_profile & row->profile_bit) ? 1 : 0)
                                                                   : setting_number(s, *row);
        switch (row->save) {
        case SaveRule::Never: break;
        case SaveRule::Always: ok = ok && write_resource_line(f, row->save_line, static_cast<int>(number)); break;
        case SaveRule::UnlessEqual:
            if (number != row->save_unless)
                ok = ok && write_resource_line(f, row->save_line, static_cast<int>(number));
            break;
        case SaveRule::WhenNotEmpty:
            if (is_set(text))
                ok = ok && write_resource_line(f, row->save_line, one_line(text).c_str());
            break;
        case SaveRule::WhenSet:
            if (text)
                ok = ok && write_resource_line(f, row->save_line, one_line(text).c_str());
            break;
        case SaveRule::WithLogDirectory:
            if (!directory[0])
                break;
            if (row->type == SETTING_INT)
                ok = ok && write_resource_line(f, row->save_line, mode);
            else
                ok = ok && write_resource_line(f, row->save_line, one_line(directory).c_str());
            break;
        }
    }
    return ok;
}

// The keywords set since the last save, in capitals (the host's thread only).
std::vector<std::string> g_changed;

// The section lines as write_section gives them, in memory.
bool section_lines(const ServerSettings &s, std::string &out) {
    char *data = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&data, &size);
    if (!memory)
        return false;
    bool ok = write_section(memory, s);
    ok = std::fclose(memory) == 0 && ok;
    if (ok)
        out.assign(data, size);
    std::free(data);
    return ok;
}

// The key of a line of the section: its keyword before ':' in capitals; empty for a comment,
// a blank line or a line without a keyword.
std::string section_key(std::string_view line) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == ';' || line[first] == '#')
        return {};
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon <= first)
        return {};
    std::string_view keyword = line.substr(first, colon - first);
    while (!keyword.empty() && (keyword.back() == ' ' || keyword.back() == '\t'))
        keyword.remove_suffix(1);
    std::string key;
    for (char c : keyword)
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

// The lines of the module's section now in `ini` (empty when there is none), as they stand.
std::string current_section(const std::string &ini) {
    std::string text;
    FILE *file = std::fopen(ini.c_str(), "rb");
    if (!file)
        return text;
    if (find_section(file, "CorvaneP")) {
        char *line = nullptr;
        size_t capacity = 0;
        ssize_t n;
        while ((n = getline(&line, &capacity, file)) > 0) {
            if (ini_section_header(line, static_cast<size_t>(n), nullptr, nullptr))
                break;
            text.append(line, static_cast<size_t>(n));
        }
        std::free(line);
    }
    std::fclose(file);
    return text;
}

// Per key of the section's text, the value of its last line (the one the loader keeps), cut
// of the blanks around it; `names` learns each key's keyword as the text spells it.
KeyValues section_values(std::string_view text, std::map<std::string, std::string> *names = nullptr) {
    KeyValues values;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::string key = section_key(line);
        if (key.empty())
            continue;
        const size_t colon = line.find(':');
        std::string_view value = line.substr(colon + 1);
        std::string_view keyword = line.substr(0, colon);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!value.empty() && blank(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && blank(value.back()))
            value.remove_suffix(1);
        while (!keyword.empty() && blank(keyword.front()))
            keyword.remove_prefix(1);
        while (!keyword.empty() && blank(keyword.back()))
            keyword.remove_suffix(1);
        values[key] = std::string(value);
        if (names)
            (*names)[key] = std::string(keyword);
    }
    return values;
}

// The lines of `written` whose key is in `keys`, in their order.
std::string lines_of(std::string_view written, const std::vector<std::string> &keys) {
    std::string text;
    while (!written.empty()) {
        size_t end = written.find('\n');
        std::string_view line = written.substr(0, end);
        written = end == std::string_view::npos ? std::string_view() : written.substr(end + 1);
        if (std::find(keys.begin(), keys.end(), section_key(line)) != keys.end())
            text.append(line).append("\n");
    }
    return text;
}

} // namespace

std::string section_text_over(std::string_view current, std::string_view written,
                              const std::vector<std::string> &changed) {
    std::vector<OwnedLine> lines;
    while (!written.empty()) {
        size_t end = written.find('\n');
        std::string_view line = written.substr(0, end);
        written = end == std::string_view::npos ? std::string_view() : written.substr(end + 1);
        lines.push_back({section_key(line), std::string(line)});
    }
    for (const std::string &key : changed) {
        bool is_written = false;
        for (const OwnedLine &line : lines)
            is_written = is_written || line.key == key;
        if (!is_written)
            lines.push_back({key, {}, true});
    }
    return lines_over(current, section_key, lines);
}

void settings_changed(const char *keyword) {
    std::string key;
    for (const char *c = keyword; c && *c; ++c)
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (std::find(g_changed.begin(), g_changed.end(), key) == g_changed.end())
        g_changed.push_back(key);
    settings_baselines_resync();
}

bool write_resource_line(FILE *file, int id, ...) {
    char format[RESOURCE_LINE_CHARS + 1];
    if (!file || load_string(id, format, sizeof format) <= 0)
        return false;
    va_list args;
    va_start(args, id);
    int written = std::vfprintf(file, format, args);
    va_end(args);
    return written >= 0 && !std::ferror(file);
}

// A part of the save that failed, with the system's reason, to the host's system log: the
// host tells the administrator who asked for the save (the keyed result stays "done").
void report_unsaved(const char *what, const std::string &path, int error) {
    system_message(SYSLOG_FILE_ERROR, SYSLOG_LEVEL, "CorvaneP: cannot %s '%s' while saving the settings (%s)", what,
                   path.c_str(), error ? std::strerror(error) : "incomplete write");
}

namespace {

// What the server holds as CORVANEP.ACL's one key: the text a save writes for its list.
KeyValues acl_server_values(const AclList &list) { return {{"ENTRIES", acl_file_text(list)}}; }

// What CORVANEP.ACL holds now (byte for byte: a comment edited by hand is a change too);
// nothing when there is no file.
KeyValues acl_file_values() {
    std::string text;
    if (!config_read_file(config_base_path("CORVANEP.ACL"), text))
        return {};
    return {{"ENTRIES", text}};
}

const std::map<std::string, std::string> kAclNames = {{"ENTRIES", "entries"}};

bool writes(const KeyPlan &p) { return p.fate == KeyFate::Written || p.fate == KeyFate::Overwritten; }

} // namespace

void acl_baseline_take() { acl_baseline() = {true, acl_file_values(), acl_server_values(settings().acl)}; }

void settings_baselines_take(bool acl_from_file) {
    std::string written;
    if (section_lines(settings(), written))
        section_baseline() = {true, section_values(current_section(config_base_path("CORVANE.INI"))),
                              section_values(written)};
    profile_baseline_take(config_base_path("POP3.PRO"), settings().default_profile);
    // A list that did not come from the file (legacy entries of CORVANE.INI) is the server's
    // own: the next save writes it.
    if (acl_from_file)
        acl_baseline_take();
    else
        acl_baseline() = {};
    g_changed.clear();
}

void settings_baselines_resync() {
    // Where the server and a file hold the same value now, they agree from now on: a later
    // change on either side is that side's alone (a reload that set what the file holds, then
    // a hand edit of the file, is the administrator's edit).
    FileBaseline &section = section_baseline();
    std::string written;
    if (section.taken && section_lines(settings(), written)) {
        const KeyValues file_now = section_values(current_section(config_base_path("CORVANE.INI")));
        const KeyValues server_now = section_values(written);
        std::vector<std::string> keys = g_changed;
        for (const auto &[key, value] : section.server)
            keys.push_back(key);
        for (const auto &[key, value] : server_now)
            keys.push_back(key);
        for (const std::string &key : keys) {
            const auto file = file_now.find(key);
            const auto server = server_now.find(key);
            const bool file_has = file != file_now.end(), server_has = server != server_now.end();
            if (file_has != server_has || (file_has && file->second != server->second))
                continue;
            if (file_has) {
                section.file[key] = file->second;
                section.server[key] = server->second;
            } else {
                section.file.erase(key);
                section.server.erase(key);
            }
            g_changed.erase(std::remove(g_changed.begin(), g_changed.end(), key), g_changed.end());
        }
    }
    profile_baseline_resync(config_base_path("POP3.PRO"), settings().default_profile);
    FileBaseline &acl = acl_baseline();
    if (acl.taken) {
        const KeyValues file_now = acl_file_values(), server_now = acl_server_values(settings().acl);
        if (file_now == server_now)
            acl = {true, file_now, server_now};
    }
}

void save_settings() {
    const ServerSettings &s = settings();

    // In the host's local directory (the base directory unless one is set): hosts sharing a
    // base directory must not take each other's section file during a save.
    char local[BASE_PATH_MAX];
    const std::string section = pth_make_path(local, sizeof local, "local:", "CPCONFIG.$$$");
    errno = 0;
    FILE *file = create_section_file(section);
    if (!file) {
        report_unsaved("create", section, errno);
        return;
    }
    errno = 0;
    std::string written, text;
    KeyValues server_now;
    std::vector<KeyPlan> plan;
    std::map<std::string, std::string> names;
    bool ok = section_lines(s, written);
    bool unchanged = false;
    if (ok) {
        // The section as it is now, not as it was read: only the keys the server changed are
        // written over it (save_baseline.h).
        const std::string current = current_section(config_base_path("CORVANE.INI"));
        const KeyValues file_now = section_values(current, &names);
        server_now = section_values(written, &names);
        plan = plan_save(section_baseline(), file_now, server_now, g_changed);
        // Reported in the order of the lines the save writes.
        std::map<std::string, size_t> order;
        for (std::string_view rest = written; !rest.empty();) {
            const size_t end = rest.find('\n');
            order.emplace(section_key(rest.substr(0, end)), order.size());
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        const auto position = [&order](const std::string &key) {
            auto it = order.find(key);
            return it == order.end() ? order.size() : it->second;
        };
        std::stable_sort(plan.begin(), plan.end(),
                         [&](const KeyPlan &a, const KeyPlan &b) { return position(a.key) < position(b.key); });
        std::vector<std::string> owned, removed;
        for (const KeyPlan &p : plan)
            if (writes(p)) {
                owned.push_back(p.key);
                if (!server_now.count(p.key))
                    removed.push_back(p.key);
            }
        text = section_text_over(current, lines_of(written, owned), removed);
        unchanged = text == current; // the section says it all already: CORVANE.INI stays untouched
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && !std::ferror(file);
    }
    ok = ok && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (std::fclose(file) != 0)
        ok = false;
    // A section file that was not written completely never reaches CORVANE.INI. When the
    // host cannot replace the section, it reports why itself.
    if (!ok) {
        report_unsaved("write", section, errno);
    } else if (unchanged || (host().ReplaceIniSection && host().ReplaceIniSection("[CorvaneP]", section.c_str()))) {
        g_changed.clear();
        section_baseline() = {true, section_values(text), server_now};
        print_save_outcome("CORVANE.INI", plan, names);
    }
    unlink(section.c_str());

    // CORVANEP.ACL is one key: the whole list. It is written only when the server's list
    // changed since the file was read or written.
    const KeyValues acl_now = acl_server_values(s.acl);
    const std::vector<KeyPlan> acl_plan = plan_save(acl_baseline(), acl_file_values(), acl_now, {});
    errno = 0;
    if (writes(acl_plan.front()) && !acl_save(s.acl, "CORVANEP.ACL")) {
        report_unsaved("write", config_base_path("CORVANEP.ACL"), errno);
    } else {
        acl_baseline() = {true, acl_file_values(), acl_now};
        print_save_outcome("CORVANEP.ACL", acl_plan, kAclNames);
    }

    const uint32_t profile = s.default_profile;
    errno = 0;
    if (!replace_profile_file(config_base_path("POP3.PRO"), profile, false))
        report_unsaved("write", config_base_path("POP3.PRO"), errno);
}

} // namespace cp
