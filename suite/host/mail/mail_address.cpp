/* Header helpers: the bare address and the display name of the first mailbox of a header
 * value, the items of an address list, and RFC 2047 encoded-word decoding, all through GMime.
 * Security: inputs are message headers (anyone's bytes); names and texts are cut to their
 * buffers, addresses and list items never (one that does not fit is refused), and an output
 * buffer may be the input buffer.
 */
#include <gmime/gmime.h>

#include <cstring>
#include <optional>

#include "mail_internal.h"
#include "mail_services.h"

namespace host {
using namespace mail_detail;

namespace {

struct Mailbox {
    std::string name; // decoded display name, UTF-8; may be empty
    std::string addr;
};

bool find_mailbox(InternetAddressList *list, Mailbox &out, int depth) {
    if (!list || depth > 4)
        return false;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char *addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            if (!addr || !*addr)
                continue;
            const char *name = internet_address_get_name(a);
            out.name = name ? name : "";
            out.addr = addr;
            return true;
        }
        if (INTERNET_ADDRESS_IS_GROUP(a) &&
            find_mailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1))
            return true;
    }
    return false;
}

// The first mailbox of a header value (inside a group too), if GMime finds one.
std::optional<Mailbox> first_mailbox(const char *in) {
    if (!in || !*in)
        return std::nullopt;
    InternetAddressList *list = internet_address_list_parse(nullptr, in);
    if (!list)
        return std::nullopt;
    Mailbox m;
    bool found = find_mailbox(list, m, 0);
    g_object_unref(list);
    if (!found)
        return std::nullopt;
    return m;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

int hs_ExtractAddress(char *out, const char *in, int size) noexcept {
    try {
        if (!out || size < 1)
            return 0;
        auto m = first_mailbox(in); // reads `in` completely before `out` is written
        // A cut address is another address (a local part without its domain): one that
        // does not fit is refused.
        if (m && m->addr.size() >= static_cast<size_t>(size))
            m.reset();
        copy_out(out, size, m ? m->addr : std::string());
        return m ? 1 : 0;
    } catch (...) {
        if (out && size > 0)
            out[0] = '\0';
        return 0;
    }
}

int hs_ExtractAddressName(char *out, const char *in, int size) noexcept {
    try {
        if (!out || size < 1)
            return 0;
        auto m = first_mailbox(in);
        // The display name, or the address when the mailbox has no name.
        copy_out(out, size, m ? (m->name.empty() ? m->addr : m->name) : std::string());
        return m ? 1 : 0;
    } catch (...) {
        if (out && size > 0)
            out[0] = '\0';
        return 0;
    }
}

int hs_NextListAddress(char *out, const char *list, int pos) noexcept {
    constexpr int kOutSize = 1024;
    if (!out)
        return pos;
    out[0] = '\0';
    if (!list || pos < 0)
        return pos < 0 ? pos : 0;
    size_t len = std::strlen(list);
    size_t i = static_cast<size_t>(pos);
    if (i >= len)
        return static_cast<int>(len > static_cast<size_t>(INT32_MAX) ? INT32_MAX : len);
    // Items end at ',' or ';' outside quotes, comments and angle brackets; "name:" before a
    // group's members is dropped, so a group yields its members one by one. Empty items are
    // skipped, so an empty result means the list is exhausted.
    while (i < len) {
        size_t start = i;
        bool quoted = false;
        int comment = 0, angle = 0;
        for (; i < len; ++i) {
            char c = list[i];
            if (quoted) {
                if (c == '\\' && i + 1 < len)
                    ++i;
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (comment > 0) {
                if (c == '\\' && i + 1 < len)
                    ++i;
                else if (c == '(')
                    ++comment;
                else if (c == ')')
                    --comment;
                continue;
            }
            if (c == '"')
                quoted = true;
            else if (c == '(')
                comment = 1;
            else if (c == '<')
                ++angle;
            else if (c == '>' && angle > 0)
                --angle;
            else if (angle == 0 && c == ':')
                start = i + 1; // a group's display name
            else if (angle == 0 && (c == ',' || c == ';'))
                break;
        }
        size_t end = i;
        if (i < len)
            ++i; // past the delimiter
        while (start < end && is_blank(list[start]))
            ++start;
        while (end > start && is_blank(list[end - 1]))
            --end;
        if (end > start) {
            std::string item(list + start, end - start);
            // An item too long for the buffer is never cut (its first part could pass for
            // another address, a local user's name): it is given as its bare address, and
            // left out when even that does not fit.
            if (item.size() >= static_cast<size_t>(kOutSize)) {
                auto m = first_mailbox(item.c_str());
                if (!m || m->addr.size() >= static_cast<size_t>(kOutSize))
                    continue;
                item = m->addr;
            }
            copy_out(out, kOutSize, item);
            return static_cast<int>(i > static_cast<size_t>(INT32_MAX) ? INT32_MAX : i);
        }
    }
    return static_cast<int>(len > static_cast<size_t>(INT32_MAX) ? INT32_MAX : len);
}

int hs_DecodeHeaderWords(char *out, int size, const char *in, int) noexcept {
    if (!out || size < 1)
        return 0;
    if (!in) {
        out[0] = '\0';
        return 0;
    }
    char *decoded = g_mime_utils_header_decode_text(nullptr, in);
    if (!decoded) {
        copy_out(out, size, in);
        return 0;
    }
    copy_out(out, size, decoded); // `in` is no longer read, so out may be in
    g_free(decoded);
    return 1;
}

} // namespace host
