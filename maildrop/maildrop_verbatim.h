/* The test RETR uses to pass a message's body on as it is stored: the run of whole lines at
 * the start of a block that need no change on the way out.
 */
#pragma once

#include <cstddef>

namespace cp::maildrop_detail {

// The length of the run of whole lines at the start of `data` (which begins a line) that go
// out exactly as they are stored: each ends in CR LF and none starts with '.', so none needs a
// stuffing dot or a rewritten line end. A lone CR inside a line is text either way. The run
// ends before the first line that starts with '.' or ends in a bare LF, and before a last
// line without its line end; 0 when the first line is such a line.
size_t verbatim_lines(const char *data, size_t length);

} // namespace cp::maildrop_detail
