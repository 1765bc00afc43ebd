/* The reply path: every line the session sends to the client leaves through these calls.
 *
 * A write that fails sets the session's state to ABORT, so the command loop ends the session
 * at its next pass. The session log never sees a password: the TCP library masks them.
 */
#pragma once

#include "record/session.h"

namespace cp {

// Sends `text` now (flag 0). False when the write failed (state is then ABORT).
[[nodiscard]] bool reply(PopSession &s, const char *text);
[[nodiscard]] bool replyf(PopSession &s, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends to the output buffer (flag 1), for listings and message text; end with reply/flush.
[[nodiscard]] bool reply_buffered(PopSession &s, const char *text);
[[nodiscard]] bool reply_bufferedf(PopSession &s, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[nodiscard]] bool reply_write(PopSession &s, const char *data, int length, int flag);
// The same for bytes that are also the content of the open file `fd` from `offset` on: the
// TCP library may send them from the file.
[[nodiscard]] bool reply_write_file(PopSession &s, const char *data, int length, int fd, int64_t offset, int flag);
[[nodiscard]] bool reply_flush(PopSession &s);
// Sends a reply whose write result the caller ignores (refusals, closing line).
void reply_unchecked(PopSession &s, const char *text);

} // namespace cp
