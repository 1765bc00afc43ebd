/* Small text helpers of the mail services: bounded copies that keep UTF-8 whole, case-blind
 * comparison and the test for user names that are safe to use as directory names.
 * Security: safe_user_name is the one gate between a client's login name and a path.
 */
#include <cstring>

#include "mail_internal.h"

namespace host::mail_detail {

bool copy_out(char *out, int size, std::string_view text) {
    if (!out || size < 1)
        return false;
    size_t n = text.size();
    bool whole = n <= static_cast<size_t>(size - 1);
    if (!whole) {
        n = static_cast<size_t>(size - 1);
        // Step back over UTF-8 continuation bytes so that no sequence is cut in half.
        size_t k = n;
        while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80)
            --k;
        if (k < n && (static_cast<unsigned char>(text[k]) & 0x80))
            n = k;
    }
    std::memmove(out, text.data(), n); // out may overlap the text
    out[n] = '\0';
    return whole;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool safe_user_name(std::string_view name) {
    if (name.empty() || name.size() > 127 || name == "." || name.find("..") != std::string_view::npos)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == ':')
            return false;
    return true;
}

} // namespace host::mail_detail
