/* Small text helpers of the mail services: bounded copies that keep UTF-8 whole, case-blind
 * comparison, the test for user names that are safe to use as directory names, and the
 * stricter rule for the name of a new user, which must also be a mail address's local part.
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

namespace host {

bool new_user_name_usable(const std::string &name, std::string &error) {
    // The characters of an unquoted local part (RFC 5322 atext), without '/', which would
    // leave MAIL/; dots only between other characters.
    static constexpr std::string_view kSigns = "!#$%&'*+-=?^_`{|}~.";
    bool usable = mail_detail::safe_user_name(name) && name.front() != '.' && name.back() != '.';
    for (char c : name)
        usable = usable && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            kSigns.find(c) != std::string_view::npos);
    if (!usable)
        error = "unusable user name \"" + std::string(mail_detail::safe_user_name(name) ? name : "...") +
                "\": a user name is also a mail address (user@domain) and a directory, so it takes only "
                "letters, digits and ! # $ % & ' * + - = ? ^ _ ` { | } ~, with dots between them "
                "(at most 127 characters)";
    return usable;
}

} // namespace host
