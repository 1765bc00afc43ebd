// The reply path: one place where session output meets the TCP library. A failed write
// turns into the session's end (state ABORT).
#include "record/session_reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace cp {
namespace {

bool checked(PopSession &s, int result) {
    if (result >= 1)
        return true;
    s.set_state(STATE_ABORT);
    return false;
}

// Formats into a small stack buffer (session threads have small stacks); the rare longer
// reply is formatted again on the heap.
bool vsend(PopSession &s, int flag, const char *format, va_list args) {
    char buffer[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) {
        va_end(again);
        return checked(s, 0);
    }
    if (n < static_cast<int>(sizeof buffer)) {
        va_end(again);
        return checked(s, tcp_bwrite(flag, s.conn, buffer, n));
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return checked(s, tcp_bwrite(flag, s.conn, text.data(), n));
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

bool reply_write_file(PopSession &s, const char *data, int length, int fd, int64_t offset, int flag) {
    return checked(s, tcp_bwrite_file(flag, s.conn, data, length, fd, offset));
}

bool reply_flush(PopSession &s) { return checked(s, tcp_flush(s.conn)); }

void reply_unchecked(PopSession &s, const char *text) { (void)tcp_bputs(0, s.conn, text); }

} // namespace cp
