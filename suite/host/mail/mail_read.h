/* Reading an open file to its end: the one read loop of the host's file readers (the user
 * list, the login alias file, the host's read_file).
 * Security: at most `limit` bytes are read; no buffer on the stack, so threads with small
 * stacks (sessions) may call it.
 */
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace host {

// Appends what `fd` holds from its offset to its end, at most `limit` bytes, to `out`,
// retrying interrupted reads. False (errno set) on a read error; `out` then holds what was read.
[[nodiscard]] bool read_to_end(int fd, std::string &out, size_t limit = std::numeric_limits<size_t>::max());

} // namespace host
