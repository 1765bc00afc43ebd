/* Console lines and the system log: cleaning the module's console texts and writing them,
 * tagged, to standard output (suitable for journald) under one lock.
 * Security: control characters from client input are neutralised before output.
 */
#include "host_console.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace host {
namespace {

// Cleans text into lines, writes them out and keeps a short numbered history. console_emit and
// system_log run console_lines before taking g_output_mutex, so the lock covers just the output
// and the history. console_recent copies from that history under the same lock, so it never sees a
// half-made update.
std::mutex g_output_mutex;
// Guarded by g_output_mutex.
constexpr size_t kKeptLines = 300;
std::deque<ConsoleLine> g_recent;
// The last number given out; it is raised before use, so `after` = 0 asks for every line still
// kept.
uint64_t g_line_number = 0;

} // namespace

std::vector<std::string> console_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the < 0x20 test,
        // turning UTF-8 text into '?'.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            if (!line.empty())
                lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // starts.
            line.clear();
        } else if (c == '\r' || u == 0x01 || c == '\a') {
            continue;
        } else if (u < 0x20 && c != '\t') {
            line += '?';
        } else if (u == 0x7F) {
            line += '?';
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

void console_emit(std::string_view tag, std::string_view text) {
    std::vector<std::string> lines = console_lines(text);
    std::lock_guard lock(g_output_mutex);
    for (const std::string &line : lines) {
        std::fprintf(stdout, "%.*s %s\n", static_cast<int>(tag.size()), tag.data(), line.c_str());
        std::fflush(stdout);
        g_recent.push_back({++g_line_number, std::string(tag), line});
        if (g_recent.size() > kKeptLines)
            g_recent.pop_front();
    }
}

std::vector<ConsoleLine> console_recent(uint64_t after, size_t max) {
    std::lock_guard lock(g_output_mutex);
    std::vector<ConsoleLine> lines;
    for (const ConsoleLine &line : g_recent)
        if (line.number > after)
            lines.push_back(line);
    // Drops from the front, so the newest lines stay: with 300 matches and max 100, the oldest 200
    // go.
    if (lines.size() > max)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(max));
    return lines;
}

void system_log(uint16_t code, uint16_t level, std::string_view text) {
    std::vector<std::string> lines = console_lines(text);
    std::string joined;
    for (const std::string &line : lines)
        joined += joined.empty() ? line : " " + line;
    std::lock_guard lock(g_output_mutex);
    std::fprintf(stderr, "system: [%u] %s\n", static_cast<unsigned>(code), joined.c_str());
    std::fflush(stderr);
}

} // namespace host
