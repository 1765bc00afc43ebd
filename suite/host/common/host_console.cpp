/* Console lines and the system log: cleaning the module's console texts and writing them,
 * time-stamped and tagged, to standard output (suitable for journald), one write per message.
 * Security: control characters from client input are neutralised before output.
 */
#include "host_console.h"

#include <sys/stat.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "platform/baselib.h"

namespace host {
namespace {

std::mutex g_output_mutex;
// Guarded by g_output_mutex.
constexpr size_t kKeptLines = 300;
constexpr size_t kMaxLineBytes = 4096; // longer console lines are cut
std::deque<ConsoleLine> g_recent;
uint64_t g_line_number = 0;
bool g_journal_stdout = false;
bool g_journal_stderr = false;

// "2026-12-24T21:40:01Z". Each thread keeps the text of the last second it wrote: gmtime_r
// takes the C library's time-zone lock, which every console line would otherwise queue for.
std::string now_text() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    thread_local time_t t_second = -1;
    thread_local char t_text[32] = "";
    if (ts.tv_sec != t_second) {
        tm utc{};
        gmtime_r(&ts.tv_sec, &utc);
        std::strftime(t_text, sizeof t_text, "%Y-%m-%dT%H:%M:%SZ", &utc);
        t_second = ts.tv_sec;
    }
    return t_text;
}

bool starts(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }
bool holds(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

bool is_journal(int fd, const char *stream) {
    if (!stream || !*stream)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

void write_line(FILE *stream, bool journal, Priority priority, const std::string &time, std::string_view tag,
                const std::string &line) {
    if (journal)
        std::fprintf(stream, "<%d>", static_cast<int>(priority));
    std::fprintf(stream, "%s %.*s %s\n", time.c_str(), static_cast<int>(tag.size()), tag.data(), line.c_str());
    std::fflush(stream);
}

// Keeps a console line for the web console (g_output_mutex held).
void remember(std::string_view tag, const std::string &line) {
    g_recent.push_back({++g_line_number, std::string(tag), line});
    if (g_recent.size() > kKeptLines)
        g_recent.pop_front();
}

// Appends one console line as write_line writes it.
void add_line(std::string &out, bool journal, Priority priority, const std::string &time, std::string_view tag,
              const std::string &line) {
    if (journal) {
        out += '<';
        out += std::to_string(static_cast<int>(priority));
        out += '>';
    }
    out += time;
    out += ' ';
    out += tag;
    out += ' ';
    out += line;
    out += '\n';
}

// Writes `text` to standard output, all of it unless the output fails. Every console line
// leaves through here, so no buffer of the C library holds part of one.
void write_stdout(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

// One write per message, never split by another thread's: up to PIPE_BUF bytes a write is
// whole by itself (to a file, a pipe or journald's socket), and such writes share the lock,
// so they do not wait for each other; a longer one, which a pipe may take in parts, has it
// alone.
std::shared_mutex g_write_mutex;

void write_message(const std::string &text) {
    if (text.size() <= PIPE_BUF) {
        std::shared_lock lock(g_write_mutex);
        write_stdout(text);
    } else {
        std::unique_lock lock(g_write_mutex);
        write_stdout(text);
    }
}

// The lines of a console message, each with its priority, ready to be written at once.
void emit_lines(std::string_view tag, const std::vector<std::string> &lines, const Priority *fixed) {
    const std::string time = now_text();
    std::string text;
    for (const std::string &line : lines)
        add_line(text, g_journal_stdout, fixed ? *fixed : console_priority(line), time, tag, line);
    if (text.empty())
        return;
    write_message(text);
    std::lock_guard lock(g_output_mutex);
    for (const std::string &line : lines)
        remember(tag, line);
}

} // namespace

std::vector<std::string> console_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    bool cut = false;
    auto end_line = [&] {
        if (cut)
            line += " [...]";
        if (!line.empty())
            lines.push_back(std::move(line));
        line.clear();
        cut = false;
    };
    for (size_t i = 0; i < text.size();) {
        int control = 0;
        const size_t n = static_cast<size_t>(text_char(text.data() + i, text.size() - i, &control));
        const char c = text[i];
        if (c == '\n') {
            end_line();
        } else if (line.size() + n > kMaxLineBytes) {
            cut = true; // the rest of an over-long line is left out, at a character's end
        } else if (!control || c == '\t') {
            line.append(text.data() + i, n);
        } else if (c != '\r' && c != 0x01 && c != '\a') {
            line += '?'; // one for each control character, C1 in UTF-8 too
        }
        i += n;
    }
    end_line();
    return lines;
}

Priority console_priority(std::string_view line) {
    // Failures of the environment: the administrator must act.
    if (starts(line, "* ERROR") || starts(line, "WinSock failure") || starts(line, "CorvaneP: ") ||
        starts(line, "Cannot ") || starts(line, "Fatal error"))
        return Priority::Error;
    // Attacks, abuse and configuration mistakes.
    if (starts(line, "Warning") || starts(line, "***** User") || starts(line, "***** Host") ||
        starts(line, "Login failure ") || starts(line, "Buffer overflow attack") ||
        starts(line, "Session limit") || starts(line, "Race condition") ||
        (starts(line, "* User ") && holds(line, "username or password failure")) || starts(line, "Not served"))
        return Priority::Warning;
    // Refusals by policy.
    if (holds(line, "added to short-term blacklist") || starts(line, "Connection refused short-term") ||
        holds(line, "refused because of ACL entry") || holds(line, "rejected by Event Daemon") ||
        ((starts(line, "Account ") || starts(line, "Mailbox of ")) && holds(line, " - refusing login from ")))
        return Priority::Notice;
    return Priority::Info;
}

// The message is put together before the lock is taken; under it, one write for all its lines.
void console_emit(std::string_view tag, std::string_view text) { emit_lines(tag, console_lines(text), nullptr); }

void console_emit(std::string_view tag, std::string_view text, Priority priority) {
    emit_lines(tag, console_lines(text), &priority);
}

bool console_emit_terminal_only(std::string_view tag, std::string_view text) {
    if (!::isatty(STDOUT_FILENO))
        return false;
    const std::string time = now_text();
    std::string out;
    for (const std::string &line : console_lines(text))
        add_line(out, false, Priority::Info, time, tag, line);
    write_message(out);
    return true;
}

void console_host(Priority priority, std::string_view text) { console_emit("[main]", text, priority); }

std::vector<ConsoleLine> console_recent(uint64_t after, size_t max) {
    std::lock_guard lock(g_output_mutex);
    std::vector<ConsoleLine> lines;
    for (const ConsoleLine &line : g_recent)
        if (line.number > after)
            lines.push_back(line);
    if (lines.size() > max)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(max));
    return lines;
}

void system_log(uint16_t code, uint16_t level, std::string_view text) {
    std::vector<std::string> lines = console_lines(text);
    std::string joined;
    for (const std::string &line : lines)
        joined += joined.empty() ? line : " " + line;
    const std::string time = now_text();
    std::lock_guard lock(g_output_mutex);
    write_line(stderr, g_journal_stderr, Priority::Error, time, "system:",
               "[" + std::to_string(static_cast<unsigned>(code)) + "] " + joined);
}

void console_detect_journal() {
    const char *stream = std::getenv("JOURNAL_STREAM");
    g_journal_stdout = is_journal(1, stream);
    g_journal_stderr = is_journal(2, stream);
}

int fail(const std::string &message) {
    std::fprintf(stderr, "corvane: %s\n", message.c_str());
    return 1;
}

} // namespace host
