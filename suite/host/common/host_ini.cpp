/* CORVANE.INI reading and section replacement. Lines keep their own line ends; the lines a
 * section receives take the file's line-end style (CRLF when its first line has one).
 * Security: any bytes are accepted; nothing is indexed past a line's length.
 */
#include "host_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "host_files.h"
#include "platform/baselib.h"

namespace host {
namespace {

std::mutex g_ini_mutex;

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view bare_section(std::string_view name) {
    name = trim(name);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = trim(name.substr(1, name.size() - 2));
    return name;
}

// A line that starts a section (the suite's one rule, shared with the module's reader), with
// its name; a nameless header ("[Notes") gives an empty name, which matches no section.
bool header_name(std::string_view line, std::string_view &name) {
    const char *start = nullptr;
    size_t length = 0;
    if (!ini_section_header(line.data(), line.size(), &start, &length))
        return false;
    name = std::string_view(start, length);
    return true;
}

// Lines with their line ends ("\n" or "\r\n"); the last may have none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

std::vector<std::string> ini_names(std::string_view value) {
    std::vector<std::string> names;
    std::string name;
    for (char c : std::string(value) + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> ini_section_values(const std::string &ini_path,
                                                                    std::string_view section) {
    std::vector<std::pair<std::string, std::string>> values;
    std::string text, error;
    if (!read_file(ini_path, text, error))
        return values;
    std::string_view wanted = bare_section(section);
    bool inside = false;
    for (std::string_view line : split_lines(text)) {
        line = without_line_end(line);
        std::string_view name;
        if (header_name(line, name)) {
            inside = !name.empty() && equal_nocase(name, wanted);
            continue;
        }
        if (!inside)
            continue;
        std::string_view t = trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#')
            continue;
        size_t sep = t.find_first_of(":=");
        if (sep == std::string_view::npos || sep == 0)
            continue;
        values.emplace_back(std::string(trim(t.substr(0, sep))), std::string(trim(t.substr(sep + 1))));
    }
    return values;
}

std::string ini_with_section(std::string_view ini, std::string_view section, std::string_view body) {
    std::vector<std::string_view> lines = split_lines(ini);
    std::string_view eol = "\n";
    if (!lines.empty() && lines.front().size() >= 2 && lines.front().substr(lines.front().size() - 2) == "\r\n")
        eol = "\r\n";
    std::string_view wanted = bare_section(section);

    std::string new_body;
    for (std::string_view line : split_lines(body)) {
        new_body += without_line_end(line);
        new_body += eol;
    }

    std::string out;
    out.reserve(ini.size() + body.size() + 64);
    auto end_line = [&] {
        if (!out.empty() && out.back() != '\n')
            out += eol;
    };
    bool found = false, inside = false;
    for (std::string_view line : lines) {
        std::string_view name;
        if (header_name(without_line_end(line), name)) {
            bool same = !name.empty() && equal_nocase(name, wanted);
            if (same && !found) {
                out += line;
                end_line();
                out += new_body;
                found = true;
                inside = true;
                continue;
            }
            inside = same; // a repeat of the section is dropped with its body
            if (inside)
                continue;
        }
        if (!inside)
            out += line;
    }
    if (!found) {
        end_line();
        out += "[";
        out += wanted;
        out += "]";
        out += eol;
        out += new_body;
    }
    return out;
}

bool ini_replace_section(const std::string &ini_path, std::string_view section, const std::string &body_file,
                         std::string &error) {
    if (bare_section(section).empty()) {
        error = "no section named";
        return false;
    }
    std::string body;
    if (!read_file(body_file, body, error))
        return false;
    std::lock_guard lock(g_ini_mutex);
    // Other processes, and other hosts on a shared base directory, edit it too: the read and
    // the replacement happen under a lock of its own (the file itself is replaced).
    const std::string lock_path = ini_path + ".LCK";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0 || !base::lock_whole_file(lock_fd, true)) {
        error = "cannot lock " + lock_path + ": " + std::strerror(errno);
        if (lock_fd >= 0)
            ::close(lock_fd);
        return false;
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock_fd};
    std::string ini;
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(ini_path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        if (!read_file(ini_path, ini, error))
            return false;
    }
    return replace_file(ini_path, ini_with_section(ini, section, body), mode, error);
}

} // namespace host
