// The reply path: one place where session output meets the TCP library. A failed write
// turns into the session's end (state ABORT).
#include "session/session_reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace cp {
namespace {

bool checked(PopSession &s, int result) {
    if (result >= 1)
        return true;
    s.set_state(STATE_ABORT);
    return false;
}

// Formats into a stack buffer; a reply longer than it (never expected) goes out cut.
bool vsend(PopSession &s, int flag, const char *format, va_list args) {
    char buffer[SESSION_LINE_SIZE + 64];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0)
        return checked(s, 0);
    if (n >= static_cast<int>(sizeof buffer))
        n = sizeof buffer - 1;
    return checked(s, tcp_bwrite(flag, s.conn, buffer, n));
}

} // namespace

bool reply(PopSession &s, const char *text) { return checked(s, tcp_bputs(0, s.conn, text)); }

bool replyf(PopSession &s, const char *format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = vsend(s, 0, format, args);
    va_end(args);
    return ok;
}

bool reply_buffered(PopSession &s, const char *text) { return checked(s, tcp_bputs(1, s.conn, text)); }

bool reply_bufferedf(PopSession &s, const char *format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = vsend(s, 1, format, args);
    va_end(args);
    return ok;
}

bool reply_write(PopSession &s, const char *data, int length, int flag) {
    return checked(s, tcp_bwrite(flag, s.conn, data, length));
}

bool reply_flush(PopSession &s) { return checked(s, tcp_flush(s.conn)); }

void reply_unchecked(PopSession &s, const char *text) { (void)tcp_bputs(0, s.conn, text); }

} // namespace cp
