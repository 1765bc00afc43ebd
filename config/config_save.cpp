/* save_settings: writes the module's section of CORVANE.INI (through the host, from the
 * exclusively created temporary file CPCONFIG.$$$; the lines, their order and conditions are
 * the settings table's), CORVANEP.ACL and the global POP3.PRO.
 * The section's lines the save does not write (comments, blank lines, hand-added keywords)
 * are carried over where they stand; the written ones replace their keyword's line. A section
 * or profile file that already holds what the save would write is not rewritten.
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
#include <vector>

#include "config/acl.h"
#include "config/config_file.h"
#include "config/line_merge.h"
#include "config/settings_load.h"
#include "config/profile.h"
#include "config/setting_fields.h"
#include "config/setting_table.h"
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
    for (const std::string &known : g_changed)
        if (known == key)
            return;
    g_changed.push_back(key);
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
    std::string written;
    bool ok = section_lines(s, written);
    bool unchanged = false;
    if (ok) {
        const std::string current = current_section(config_base_path("CORVANE.INI"));
        const std::string text = section_text_over(current, written, g_changed);
        unchanged = text == current; // the section says it all already: CORVANE.INI stays untouched
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && !std::ferror(file);
    }
    ok = ok && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (std::fclose(file) != 0)
        ok = false;
    // A section file that was not written completely never reaches CORVANE.INI. When the
    // host cannot replace the section, it reports why itself.
    if (!ok)
        report_unsaved("write", section, errno);
    else if (unchanged || (host().ReplaceIniSection && host().ReplaceIniSection("[CorvaneP]", section.c_str())))
        g_changed.clear();
    unlink(section.c_str());

    errno = 0;
    if (!acl_save(s.acl, "CORVANEP.ACL"))
        report_unsaved("write", config_base_path("CORVANEP.ACL"), errno);

    const uint32_t profile = s.default_profile;
    errno = 0;
    if (!replace_profile_file(config_base_path("POP3.PRO"), profile, false))
        report_unsaved("write", config_base_path("POP3.PRO"), errno);
}

} // namespace cp
