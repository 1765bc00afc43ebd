/* lines_over: the in-place rewrite of a settings text's owned lines (see line_merge.h). */
#include "config/line_merge.h"

namespace cp {

std::string lines_over(std::string_view current, const std::function<std::string(std::string_view line)> &key_of,
                       const std::vector<OwnedLine> &lines) {
    std::string text;
    std::vector<bool> written(lines.size(), false);
    while (!current.empty()) {
        size_t end = current.find('\n');
        std::string_view line = current.substr(0, end);
        std::string_view ending = "\n"; // a last line without one gets one
        current = end == std::string_view::npos ? std::string_view() : current.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            ending = "\r\n";
        }
        const std::string key = key_of(line);
        size_t owned = lines.size();
        if (!key.empty())
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].key == key) {
                    owned = i;
                    break;
                }
        if (owned == lines.size()) {
            text.append(line).append(ending); // a comment, a blank line, a keyword not written
        } else if (!written[owned]) {
            if (!lines[owned].removed)
                text.append(lines[owned].text).append(ending);
            written[owned] = true;
        } // a later line for the same keyword would only repeat the value: left out
    }
    for (size_t i = 0; i < lines.size(); ++i)
        if (!written[i] && !lines[i].removed)
            text.append(lines[i].text).append("\n");
    return text;
}

} // namespace cp
