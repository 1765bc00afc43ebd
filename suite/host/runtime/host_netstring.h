/* Netstrings ("<length>:<bytes>,", cr.yp.to/proto/netstrings.txt), the framing of the
 * recipient map's requests and replies.
 * Security: the bytes are a local client's; the parser takes any bytes, reads only the
 * buffer it is given and refuses a length above the caller's limit as soon as its digits
 * show it, before any payload is held.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

enum class NetstringStatus {
    done,      // a whole netstring: `payload` and `consumed` are set
    need_more, // a good beginning: more bytes are needed
    bad,       // not a netstring, or longer than allowed: `reason` says which
};

struct NetstringParse {
    NetstringStatus status = NetstringStatus::need_more;
    std::string_view payload; // points into the buffer given to netstring_parse
    size_t consumed = 0;      // bytes of the buffer that the netstring took, comma included
    const char *reason = "";  // a short text for status bad
};

// Parses the netstring at the start of `buffer` (further bytes are left for the next call).
// The length must be decimal digits without a leading zero (except "0" itself) and at most
// `max_length`. Never blocks, never throws.
[[nodiscard]] NetstringParse netstring_parse(std::string_view buffer, size_t max_length) noexcept;

// "<length>:<payload>,".
[[nodiscard]] std::string netstring_encode(std::string_view payload);

} // namespace host
