/* Console output of the running server: the text of "Print" commands cleaned of the
 * module's console controls and written to standard output, one tagged line at a time, and
 * the host's system log on standard error.
 * Security: printed texts carry client input (user names, addresses); control characters
 * other than the line feed never reach the terminal or journal.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The lines of a console text: split at line feeds; CR and 0x01 (console controls) and the
// bell are dropped; any other control character becomes '?'. Empty lines are left out.
[[nodiscard]] std::vector<std::string> console_lines(std::string_view text);

// Writes each line of `text` to standard output as "<tag> <line>", flushing per line.
// Thread-safe: lines of concurrent callers never interleave.
void console_emit(std::string_view tag, std::string_view text);

// The most recent console lines (the last 300 kept), for the web console: those numbered
// after `after`, oldest first, at most `max`. Numbers start at 1 and only grow.
struct ConsoleLine {
    uint64_t number = 0;
    std::string tag, text;
};
[[nodiscard]] std::vector<ConsoleLine> console_recent(uint64_t after, size_t max);

// The host's system log: "system: [code] text" on standard error (cleaned like the console).
void system_log(uint16_t code, uint16_t level, std::string_view text);

} // namespace host
