// HTML helpers: escaping every text that reaches a page, and '&' access keys.
#include "wkui_console.h"

namespace wkui {

// Works in one pass over the input, so the '&' of an inserted entity is not escaped again: "a<b"
// becomes "a&lt;b". NUL characters are dropped.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\0': break;
        default: out += c;
        }
    }
    return out;
}

// Only the first marked letter becomes the key, in lower case: "&Save && &Exit" gives key 's', an
// underlined S, a plain '&' and a plain E. A lone '&' at the end is kept as text, and a null label
// gives an empty result.
AccessLabel access_label(const char *label) {
    AccessLabel out;
    if (!label)
        return out;
    std::string_view text(label);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            char next = text[++i];
            if (next == '&') {
                out.html += "&amp;";
            } else if (out.key == 0) {
                out.key = static_cast<char>(next >= 'A' && next <= 'Z' ? next - 'A' + 'a' : next);
                out.html += "<u>" + html_escape(std::string_view(&text[i], 1)) + "</u>";
            } else {
                out.html += html_escape(std::string_view(&text[i], 1));
            }
            continue;
        }
        out.html += html_escape(std::string_view(&text[i], 1));
    }
    return out;
}

} // namespace wkui
