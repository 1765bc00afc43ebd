// The session's login answers and its summary line, and the records that carry the same
// figures to the host's monitoring.
// Security: the user name is client input; it reaches the line escaped (no blank, '=' or
// control character of its own), so a name cannot forge another key.
#include "session/session_summary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module/log.h"
#include "module/module_state.h"
#include "platform/session_report.h"

namespace cp {
namespace {

// Milliseconds since start_session set tally.started. A session that never got that far still
// holds the default time point and reports 0 rather than the clock's whole range.
uint32_t elapsed_ms(const PopSession &s) {
    if (s.tally.started == std::chrono::steady_clock::time_point{})
        return 0;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.tally.started)
            .count();
    // Clamped at both ends before narrowing: a session of more than about 49.7 days reports
    // UINT32_MAX instead of wrapping round to a small number.
    return ms < 0 ? 0 : ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// Does nothing when the host offers no object interface or command entry, or the session has no
// console item; callers never learn whether the record went out.
void send_report(const PopSession &s, const char *command, const void *record, size_t size) {
    const HostObjectInterface *objects = host_objects();
    if (objects && objects->ObjectCommand && s.console_item)
        (void)objects->ObjectCommand(s.console_item, command, record, size, 0, 0, 0);
}

// CV_END_REFUSED has no case of its own: it shares the default with unknown values.
const char *end_name(int end) {
    switch (end) {
    case CV_END_QUIT: return "quit";
    case CV_END_TIMEOUT: return "timeout";
    case CV_END_DROPPED: return "dropped";
    case CV_END_KICKED: return "kicked";
    case CV_END_EXTENSION: return "extension";
    case CV_END_TLS_FAILED: return "tls_failed";
    default: return "refused";
    }
}

// Fixed ASCII ranges keep the result independent of the locale. '%' is left out, so it becomes %25
// and an escape can't be confused with a literal name.
bool plain_name_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '@' || c == '+' || c == '-';
}

// `name` escaped into out[size]: "-" when empty.
void escape_name(const char *name, char *out, size_t size) {
    if (!name[0]) {
        std::snprintf(out, size, "-");
        return;
    }
    size_t o = 0;
    // Room for a full %XX and the NUL is required before each byte, even a plain one, so a cut
    // never splits an escape. "a b" gives "a%20b".
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p && o + 4 <= size; ++p) {
        if (plain_name_byte(*p))
            out[o++] = static_cast<char>(*p);
        else
            o += static_cast<size_t>(std::snprintf(out + o, size - o, "%%%02X", *p));
    }
    out[o] = '\0';
}

constexpr int kTopCommands = 5;

// "RETR:2,DELE:2,STAT:1": the five most used commands, ties in table order.
void top_commands(const SessionTally &t, char *out, size_t size) {
    int order[SESSION_COMMAND_KINDS];
    for (int i = 0; i < SESSION_COMMAND_KINDS; ++i)
        order[i] = i;
    // Sorts command numbers, not counts, so each position still leads to its name. Stability is
    // what keeps ties in table order.
    std::stable_sort(order, order + SESSION_COMMAND_KINDS,
                     [&t](int a, int b) { return t.commands[a] > t.commands[b]; });
    size_t o = 0;
    out[0] = '\0';
    // Counts are in descending order here, so the first zero means no used command is left.
    for (int i = 0; i < kTopCommands && t.commands[order[i]] > 0; ++i) {
        int n = std::snprintf(out + o, size - o, "%s%s:%u", i ? "," : "", session_command_name(order[i]),
                              static_cast<unsigned>(t.commands[order[i]]));
        if (n < 0 || static_cast<size_t>(n) >= size - o)
            break;
        o += static_cast<size_t>(n);
    }
    if (o == 0)
        std::snprintf(out, size, "-");
}

} // namespace

void report_login(PopSession &s, int mechanism, int result) {
    const CvLoginReport report{sizeof(CvLoginReport), mechanism, result, elapsed_ms(s)};
    send_report(s, CV_LOGIN_REPORT_COMMAND, &report, sizeof report);
}

// The order decides: an orderly end by state wins, then the recorded hint, then the connection.
// After a failed STLS the state is STATE_ABORT, so the hint yields CV_END_TLS_FAILED whatever the
// connection shows.
int session_end_reason(PopSession &s) {
    switch (s.state()) {
    case STATE_QUIT_WITH_UPDATE:
    case STATE_QUIT_WITHOUT_UPDATE: return CV_END_QUIT;
    case STATE_END_BY_EXTENSION: return CV_END_EXTENSION;
    default: break;
    }
    if (s.tally.end_hint)
        return s.tally.end_hint;
    switch (tcp_end_cause(s.conn)) {
    case TCP_END_ABORTED: return CV_END_KICKED;
    case TCP_END_TIMED_OUT: return CV_END_TIMEOUT;
    case TCP_END_DROPPED: return CV_END_DROPPED;
    default: return CV_END_REFUSED; // the connection was fine: the server chose to end it
    }
}

void format_session_summary(const PopSession &s, int end, char *out, size_t size) {
    // Worst case is three characters for each name byte, plus the NUL, so a full-length name is
    // never cut.
    char user[sizeof s.tally.user * 3 + 1];
    escape_name(s.tally.user, user, sizeof user);
    // Five entries need at most 55 bytes: four-letter names, a colon, five digits (tally_command
    // stops at 65535), four commas and the NUL.
    char commands[96];
    top_commands(s.tally, commands, sizeof commands);
    // Wall-clock seconds, unlike the steady clock behind elapsed_ms, so the two can differ if the
    // system time is changed.
    const long seconds = s.start_time ? static_cast<long>(time(nullptr) - s.start_time) : 0;
    std::snprintf(out, size,
                  "Session summary: user=%s client=%s tls=%s retrieved=%u bytes=%llu deleted=%u commands=%s "
                  "seconds=%ld end=%s",
                  user, s.peer_text[0] ? s.peer_text : "-", s.conn && tcp_is_secure(s.conn) ? "yes" : "no",
                  s.tally.messages_retrieved, static_cast<unsigned long long>(s.tally.bytes_retrieved),
                  s.tally.messages_deleted, commands, seconds, end_name(end));
}

void session_summary(PopSession &s, int end) {
    char line[512];
    format_session_summary(s, end, line, sizeof line);
    // The text goes as an argument: log_message cleans arguments of control characters.
    log_message(s.console_item, "%s\n", line);
    const CvSessionReport report{sizeof(CvSessionReport),
                                 end,
                                 s.conn && tcp_is_secure(s.conn) ? 1 : 0,
                                 elapsed_ms(s),
                                 s.tally.messages_retrieved,
                                 s.tally.messages_deleted,
                                 s.tally.bytes_retrieved};
    send_report(s, CV_SESSION_REPORT_COMMAND, &report, sizeof report);
}

} // namespace cp
