/* Rewriting the lines of a settings text in place: the lines the writer owns are replaced
 * where they stand, every other line (comments, blank lines, keywords it does not write) is
 * kept byte for byte, and owned lines the text did not have yet are appended at its end.
 * Used for POP3.PRO and for the module's section of CORVANE.INI.
 */
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cp {

// One line the writer owns: its key (never empty) and its text without a line end; or, with
// `removed`, a key the writer no longer writes, whose old lines are left out.
struct OwnedLine {
    std::string key;
    std::string text;
    bool removed = false;
};

// `current` with each line whose key (`key_of`, empty for a line the writer does not own)
// names one of `lines` replaced by that line, keeping the old line's end ("\n" or "\r\n";
// a last line without one gets "\n"). A later line with the same key is left out; a line
// whose key no line of `lines` has is kept. Lines no old line had are appended, in order;
// the old lines of a removed key are left out.
[[nodiscard]] std::string lines_over(std::string_view current,
                                     const std::function<std::string(std::string_view line)> &key_of,
                                     const std::vector<OwnedLine> &lines);

} // namespace cp
