/* Header lines of a streamed message (mail_header.h). */
#include "mail_header.h"

namespace host::mail_detail {

// Strips the whole run of trailing CR and LF, so "a\r\n" gives "a" and "\r\n" gives an empty view
// into the caller's bytes.
std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

bool is_header_field(std::string_view line, std::string_view name) {
    if (line.size() <= name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        // Only the line's side is folded, so an upper-case letter in `name` could never match.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != name[i])
            return false;
    }
    size_t i = name.size();
    // For `name` "bcc", "Bcc \t: x" matches, while "Bccx: y" stops at the x and fails.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == ':';
}

} // namespace host::mail_detail
