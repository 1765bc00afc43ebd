/* The listings: LIST and UIDL of every message, the unique-ID text, and XTND XLST (one
 * header of every message or of one).
 * Security: XLST's header name and number come from the client: the name is cut to its
 * buffer and the number checked by find_message; header lines are read 255 characters at a
 * time.
 */
#include <charconv>
#include <cstring>
#include <strings.h>

#include "config/settings.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"
#include "record/session_reply.h"

namespace cp {
namespace {

using namespace maildrop_detail;

// Listing lines gathered into one block per flush of the TCP library's buffer.
class Listing {
  public:
    explicit Listing(PopSession &s) : s_(s) { text_.reserve(65536); }
    std::string &text() { return text_; }
    void number(uint32_t v, int base = 10) {
        char b[16];
        auto r = std::to_chars(b, b + sizeof b, v, base);
        for (char *c = b; c < r.ptr; c++)
            if (*c >= 'a' && *c <= 'f')
                *c = static_cast<char>(*c - 'a' + 'A');
        text_.append(b, r.ptr);
    }
    void signed_number(int32_t v) {
        char b[16];
        auto r = std::to_chars(b, b + sizeof b, v);
        text_.append(b, r.ptr);
    }
    bool spill() {
        if (text_.size() < 60000)
            return true;
        bool ok = reply_write(s_, text_.data(), static_cast<int>(text_.size()), 1);
        text_.clear();
        return ok;
    }
    bool finish() {
        text_ += ".\r\n";
        return reply_write(s_, text_.data(), static_cast<int>(text_.size()), 0);
    }

  private:
    PopSession &s_;
    std::string text_;
};

const MessageEntry *visible_entry(const PopSession &s, int index) {
    return static_cast<const MessageEntry *>(list_item(s.messages, index));
}

} // namespace

namespace {

bool uid_character(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

} // namespace

// RFC 1939 allows 0x21-0x7E in a unique-id. A name made of those alone, '%' aside, gives its
// text as it stands; any other name has its bytes outside that range and its '%' written as
// "%XX". A '%' in an id therefore always begins an escape: the text reads back to exactly
// one name, so two names never share an id (for the same key), and the id is valid and
// stays the same for the same file.
void format_uid(const MessageEntry &entry, char *out, int size) {
    if (size <= 0)
        return;
    const char *tail = entry.file_name[0] ? entry.file_name + 1 : entry.file_name;
    const size_t length = ::strnlen(tail, 18);
    bool plain = true;
    for (size_t i = 0; i < length; ++i)
        plain = plain && uid_character(static_cast<unsigned char>(tail[i])) && tail[i] != '%';
    char text[18 * 3 + 1];
    if (plain) {
        std::memcpy(text, tail, length);
        text[length] = '\0';
    } else {
        static const char hex[] = "0123456789ABCDEF";
        char *o = text;
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(tail[i]);
            if (uid_character(c) && c != '%') {
                *o++ = static_cast<char>(c);
            } else {
                *o++ = '%';
                *o++ = hex[c >> 4];
                *o++ = hex[c & 0xF];
            }
        }
        *o = '\0';
    }
    std::snprintf(out, static_cast<size_t>(size), "%s%X", text, entry.uid_key);
}

bool list_all(PopSession &s) {
    Listing l(s);
    if (!reply_bufferedf(s, "+OK %d messages, %d bytes\r\n", s.message_count(), s.message_bytes()))
        return false;
    int count = s.messages ? list_count(s.messages) : 0;
    for (int i = 0; i < count; i++) {
        const MessageEntry *e = visible_entry(s, i);
        if (e->flags & MSG_DELETED)
            continue;
        l.number(static_cast<uint32_t>(i + 1));
        l.text() += ' ';
        l.signed_number(e->size);
        l.text() += "\r\n";
        if (!l.spill())
            return false;
    }
    return l.finish();
}

bool uidl_all(PopSession &s) {
    Listing l(s);
    if (!reply_buffered(s, "+OK unique IDs follow...\r\n"))
        return false;
    int count = s.messages ? list_count(s.messages) : 0;
    for (int i = 0; i < count; i++) {
        const MessageEntry *e = visible_entry(s, i);
        if (e->flags & MSG_DELETED)
            continue;
        l.number(static_cast<uint32_t>(i + 1));
        l.text() += ' ';
        char uid[64];
        format_uid(*e, uid, sizeof uid);
        l.text() += uid;
        l.text() += "\r\n";
        if (!l.spill())
            return false;
    }
    return l.finish();
}

namespace {

// Sends the first header of `path` whose name begins with `name` (any case), with its
// continuation lines. False when a write failed; a file that cannot be read sends nothing.
bool send_header(PopSession &s, int number, const char *path, const char *name) {
    LineReader reader(LineReader::open_read(path), true, 16384);
    if (!reader.valid())
        return true;
    char line[256];
    size_t name_length = std::strlen(name);
    bool matched = false;
    while (reader.next_line(line, sizeof line) > 0) {
        if (matched) {
            if (line[0] != ' ' && line[0] != '\t')
                break;
        } else if (::strncasecmp(line, name, name_length) != 0) {
            continue;
        }
        matched = true;
        if (!reply_bufferedf(s, "%d %s\r\n", number, line))
            return false;
    }
    return true;
}

} // namespace

int xlst_listing(PopSession &s, const char *argument, const char *mail_directory) {
    if (!s.messages || list_count(s.messages) == 0)
        return reply(s, "-ERR No messages.\r\n") ? 1 : 0;
    if (!reply_buffered(s, "+OK\r\n"))
        return 0;

    // "XLST name [number]"
    const char *p = argument;
    if (::strncasecmp(p, "XLST", 4) == 0)
        p += 4;
    p = skipws(p);
    char name[128];
    size_t n = 0;
    while (p[n] && p[n] != ' ' && n < sizeof name - 1) {
        name[n] = p[n];
        n++;
    }
    name[n] = '\0';
    const char *rest = p + std::strcspn(p, " ");
    int first = 1, last = s.message_count();
    if (*rest == ' ') {
        rest = skipws(rest);
        if (*rest >= '0' && *rest <= '9') {
            int64_t m = read_decimal(rest);
            first = last = m > INT32_MAX ? INT32_MAX : static_cast<int>(m);
        }
    }

    for (int number = first; number <= last; number++) {
        MessageEntry *e = find_message(s, number - 1);
        if (!e)
            break;
        if ((e->flags & MSG_ATTACHED_FILE) && has_prefix_nocase(name, "MESSAGE-ID")) {
            if (!reply_bufferedf(s, "%d Message-ID: <%s@%s>\r\n", number, e->file_name, settings_host_name()))
                return 0;
            continue;
        }
        char path[BASE_PATH_MAX];
        const char *file = (e->flags & MSG_ATTACHED_FILE) ? e->parent_name : e->file_name;
        if (join_path(path, sizeof path, mail_directory, file) && !send_header(s, number, path, name))
            return 0;
    }
    return reply(s, ".\r\n") ? 1 : 0;
}

} // namespace cp
