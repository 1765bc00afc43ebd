/* Reading a message's header as it streams past: the header split into whole lines, a line
 * without its line end, and whether a line starts a given field. The queue's Bcc: filter and
 * the XMIT submission stamp both read the header this way.
 * Security: the header is the sender's text; any bytes are taken, lines of any length.
 */
#pragma once

#include <string>
#include <string_view>

namespace host::mail_detail {

// `line` without the CR and LF characters that end it.
[[nodiscard]] std::string_view without_line_end(std::string_view line);

// True when the header line `line` starts the field `name` (given in lower case): the name
// compared without regard to case, blanks allowed before the colon.
[[nodiscard]] bool is_header_field(std::string_view line, std::string_view name);

// Feeds the next piece `data` of a message: while `in_header`, bytes gather in `line` up to
// each line end, and `header_line()` is called with the whole line (end kept) in `line`; it
// clears `line` and clears `in_header` at the empty line that ends the header. Everything
// after the header is appended to `out` unchanged.
template <class HeaderLine>
void feed_header_lines(std::string_view data, std::string &line, const bool &in_header, std::string &out,
                       HeaderLine &&header_line) {
    while (!data.empty()) {
        if (!in_header) {
            out.append(data);
            return;
        }
        size_t nl = data.find('\n');
        if (nl == std::string_view::npos) {
            line.append(data);
            return;
        }
        line.append(data.substr(0, nl + 1));
        data.remove_prefix(nl + 1);
        header_line();
    }
}

} // namespace host::mail_detail
