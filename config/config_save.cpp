/* save_settings: writes the module's section of CORVANE.INI (through the host, from the
 * exclusively created temporary file CPCONFIG.$$$), CORVANEP.ACL and the global POP3.PRO.
 * The section's lines the save does not write (comments, blank lines, hand-added keywords)
 * are carried over where they stand; the written ones replace their keyword's line. A section
 * or profile file that already holds what the save would write is not rewritten.
 * Each file is replaced only by a completely written copy; a failed write leaves it as it was
 * and is reported, with the system's reason, to the host's system log.
 */
#include "config/settings_save.h"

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
#include "config/settings.h"
#include "module/log.h"
#include "module/module_state.h"
#include "platform/baselib.h"
#include "platform/tcpip.h"
#include "resources/strings.h"

namespace cp {
namespace {

constexpr int RESOURCE_LINE_CHARS = 255;

// Settings-file line formats (string resources).
enum SaveLine : int {
    LINE_SCRATCH = 200,
    LINE_LOGFILE = 201,
    LINE_STACK = 203,
    LINE_FORM3 = 204,
    LINE_MARK_READ = 206,
    LINE_SERVER_PORT = 207,
    LINE_INTERFACE = 208,
    LINE_SESSION_LOGGING = 209,
    LINE_SESSION_LOGMODE = 210,
    LINE_TIMEOUT = 211,
    LINE_POPALIAS_FILE = 214,
    LINE_SSL_MODE = 215,
    LINE_SSL_CERTFILE = 216,
    LINE_LOGIN_DISABLED = 217,
    LINE_UIDL_NUL_LIST = 218,
    LINE_NEW_UIDS = 219,
    LINE_NO_NUL_PASSWORDS = 220,
    LINE_SSLD_PORT = 221,
    LINE_SSLD_INTERFACE = 222,
    LINE_MAX_SESSIONS_PER_ADDRESS = 230,
    LINE_SESSION_LOGDAYS = 231,
    LINE_APOP_DISABLED = 223,
    LINE_LOGIN_FAILURE_DELAY = 232,
    LINE_ADDRESS_FAILURE_LIMIT = 233,
    LINE_ADDRESS_FAILURE_WINDOW = 234,
};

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

// The section lines in their order, each under its condition.
bool write_section(FILE *f, const ServerSettings &s) {
    bool ok = true;
    if (is_set(s.scratch))
        ok = ok && write_resource_line(f, LINE_SCRATCH, one_line(s.scratch).c_str());
    if (is_set(s.logfile))
        ok = ok && write_resource_line(f, LINE_LOGFILE, one_line(s.logfile).c_str());
    if (s.stack != 20480)
        ok = ok && write_resource_line(f, LINE_STACK, static_cast<int>(s.stack));
    if (s.form3 != 101)
        ok = ok && write_resource_line(f, LINE_FORM3, static_cast<int>(s.form3));
    if (s.interface_addr)
        ok = ok && write_resource_line(f, LINE_INTERFACE, one_line(s.interface_addr).c_str());
    ok = ok && write_resource_line(f, LINE_MARK_READ, (s.default_profile & PROFILE_MARK_READ) ? 1 : 0);
    if (s.server_port != 110)
        ok = ok && write_resource_line(f, LINE_SERVER_PORT, static_cast<int>(s.server_port));
    if (s.popalias_file)
        ok = ok && write_resource_line(f, LINE_POPALIAS_FILE, one_line(s.popalias_file).c_str());
    ok = ok && write_resource_line(f, LINE_SSL_MODE, static_cast<int>(s.ssl_mode));
    if (s.ssl_certfile)
        ok = ok && write_resource_line(f, LINE_SSL_CERTFILE, one_line(s.ssl_certfile).c_str());
    ok = ok && write_resource_line(f, LINE_LOGIN_DISABLED, static_cast<int>(s.login_disabled));
    ok = ok && write_resource_line(f, LINE_UIDL_NUL_LIST, static_cast<int>(s.uidl_nul_list));
    ok = ok && write_resource_line(f, LINE_NEW_UIDS, static_cast<int>(s.new_uids));
    ok = ok && write_resource_line(f, LINE_NO_NUL_PASSWORDS, static_cast<int>(s.no_nul_passwords));
    ok = ok && write_resource_line(f, LINE_SSLD_PORT, static_cast<int>(s.ssld_port));
    if (s.ssld_interface)
        ok = ok && write_resource_line(f, LINE_SSLD_INTERFACE, one_line(s.ssld_interface).c_str());
    // Only where a site asked for it: other sites' sections stay as they were.
    if (s.apop_disabled)
        ok = ok && write_resource_line(f, LINE_APOP_DISABLED, static_cast<int>(s.apop_disabled));
    char directory[BASE_PATH_MAX] = "";
    int mode = tcp_get_global_logging(module().tcp, directory, sizeof directory);
    if (directory[0]) {
        ok = ok && write_resource_line(f, LINE_SESSION_LOGGING, one_line(directory).c_str());
        ok = ok && write_resource_line(f, LINE_SESSION_LOGMODE, mode);
    }
    ok = ok && write_resource_line(f, LINE_TIMEOUT, static_cast<int>(s.timeout));
    if (s.max_sessions_per_address != ServerSettings{}.max_sessions_per_address)
        ok = ok && write_resource_line(f, LINE_MAX_SESSIONS_PER_ADDRESS, static_cast<int>(s.max_sessions_per_address));
    if (s.session_log_days != ServerSettings{}.session_log_days)
        ok = ok && write_resource_line(f, LINE_SESSION_LOGDAYS, static_cast<int>(s.session_log_days));
    if (s.login_failure_delay != ServerSettings{}.login_failure_delay)
        ok = ok && write_resource_line(f, LINE_LOGIN_FAILURE_DELAY, static_cast<int>(s.login_failure_delay));
    if (s.address_failure_limit != ServerSettings{}.address_failure_limit)
        ok = ok && write_resource_line(f, LINE_ADDRESS_FAILURE_LIMIT, static_cast<int>(s.address_failure_limit));
    if (s.address_failure_window != ServerSettings{}.address_failure_window)
        ok = ok && write_resource_line(f, LINE_ADDRESS_FAILURE_WINDOW, static_cast<int>(s.address_failure_window));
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
