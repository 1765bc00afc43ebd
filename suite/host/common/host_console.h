/* Console output of the running server: the text of "Print" commands cleaned of the
 * module's console controls and written to standard output, one line at a time, each
 * carrying the time (UTC), the window's tag ("[main]", "[session N ADDRESS]") and, when
 * standard output is the journal, the line's priority as an sd-daemon "<N>" prefix; the
 * host's system log goes to standard error the same way.
 * Security: printed texts carry client input (user names, addresses); control characters
 * other than the line feed never reach the terminal or journal, so no client text can
 * start a line or forge its prefix.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Syslog priorities, as the journal reads them.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// The lines of a console text: split at line feeds; CR and 0x01 (console controls) and the
// bell are dropped; any other control character (C0, DEL, C1 raw or in UTF-8) becomes '?'.
// Empty lines are left out; a line longer than 4096 bytes is cut and ends in " [...]".
[[nodiscard]] std::vector<std::string> console_lines(std::string_view text);

// The priority of one cleaned console line of the module or the host, by its text.
[[nodiscard]] Priority console_priority(std::string_view line);

// Writes each line of `text` to standard output as "<time> <tag> <line>", flushing per
// line, at the priority of each line's text (or at `priority` when given).
// Thread-safe: lines of concurrent callers never interleave.
void console_emit(std::string_view tag, std::string_view text);
void console_emit(std::string_view tag, std::string_view text, Priority priority);
// A line for the administrator at the terminal only (a login link): written like the others
// when standard output is a terminal, else not at all, so that it never reaches the journal,
// a pipe or a log file; never kept among the lines that the web console shows. True when
// written.
bool console_emit_terminal_only(std::string_view tag, std::string_view text);
// A line of the host itself on the main console.
void console_host(Priority priority, std::string_view text);

// The most recent console lines (the last 300 kept), for the web console: those numbered
// after `after`, oldest first, at most `max`. Numbers start at 1 and only grow.
struct ConsoleLine {
    uint64_t number = 0;
    std::string tag, text;
};
[[nodiscard]] std::vector<ConsoleLine> console_recent(uint64_t after, size_t max);

// The host's system log: "<time> system: [code] text" on standard error (cleaned like the
// console), at error priority.
void system_log(uint16_t code, uint16_t level, std::string_view text);

// Decides whether standard output and standard error are the journal ($JOURNAL_STREAM
// names the device and inode of the stream). Called once at start-up; false before.
void console_detect_journal();

// Reports "corvane: <message>" on standard error; returns 1 (the failure exit code).
int fail(const std::string &message);

} // namespace host
