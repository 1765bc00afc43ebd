// The session callback table that Event Daemon extensions call during an event. Each entry
// works on the session whose EventBlock the extension was handed, on that session's thread.
// Security: extension input is bounded by the sizes below; the table never trusts a null.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "session/session_callbacks.h"

#include "events/daemon.h"
#include "maildrop/maildrop.h"
#include "module/log.h"

namespace cp {
namespace {

// Lets an extension act on a session through plain functions that take an opaque pointer, cast
// here back to the PopSession that session_create stored in the EventBlock. They edit the
// session's added header lines, talk to its client, write to the log and look up messages. Message
// numbers start at 1 and are checked against the visible list before an entry is fetched. The
// functions are reached through one static table, which has to be filled before an extension calls
// through it.
PopSession *as_session(void *session) { return static_cast<PopSession *>(session); }

// The header name of a header line: the text before ':', cut to 79, trailing blanks removed.
std::string header_name(const char *text) {
    const char *colon = std::strchr(text, ':');
    size_t n = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    std::string name(text, std::min<size_t>(n, 79));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    return name;
}

// With keep 0 the new line replaces earlier ones of the same name, compared without case; any
// other value adds it beside them. Text without a colon is refused with 0 before anything is
// removed.
int add_header_line(void *session, const char *text, int keep) {
    PopSession *s = as_session(session);
    if (!s || !text)
        return 0;
    const char *colon = std::strchr(text, ':');
    if (!colon)
        return 0;
    if (keep == 0) {
        const std::string name = header_name(text);
        std::erase_if(s->header_additions, [&](const std::string &line) {
            return strcasecmp(header_name(line.c_str()).c_str(), name.c_str()) == 0;
        });
    }
    std::string rest(colon + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
        rest.pop_back();
    // A bare name only deletes: "X-Tag:" with keep 0 drops the stored X-Tag lines and adds
    // nothing. A blank after the colon counts as a value, so "X-Tag: " is stored.
    if (rest.empty())
        return 1;
    std::string line(text);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // Trailing line ends were stripped above, so each stored line ends in exactly one CRLF and
    // get_header_lines can join them as they are.
    s->header_additions.push_back(line + "\r\n");
    return 1;
}

// Holds the second position of the table, so that the entries after it keep theirs.
int reserved_entry(void *, intptr_t, intptr_t, intptr_t) { return 0; }

// A null buffer asks for the size needed, terminator included; otherwise the lines are copied, cut
// to fit, and the result is 1 even when cut.
int get_header_lines(void *session, char *buffer, int size) {
    PopSession *s = as_session(session);
    if (!s)
        return 0;
    if (s->header_additions.empty()) {
        if (buffer && size > 0)
            buffer[0] = '\0';
        return 1;
    }
    if (!buffer) {
        size_t total = 0;
        for (const auto &line : s->header_additions)
            total += line.size();
        return static_cast<int>(total + 1);
    }
    if (size <= 0)
        return 1;
    // One byte is kept for the terminator. With size 10 and two lines of 6 bytes, room is 9: 6
    // bytes are copied, then 3, and the NUL goes to index 9.
    size_t used = 0, room = static_cast<size_t>(size - 1);
    for (const auto &line : s->header_additions) {
        size_t n = std::min(line.size(), room - used);
        std::memcpy(buffer + used, line.data(), n);
        used += n;
        if (used == room)
            break;
    }
    buffer[used] = '\0';
    return 1;
}

int client_gets(void *session, char *buffer, int size) {
    PopSession *s = as_session(session);
    if (!s || !s->conn || !buffer || size < 2)
        return 0;
    return tcp_gets(s->conn, buffer, size - 1);
}

int client_puts(void *session, const char *text) {
    PopSession *s = as_session(session);
    if (!s || !s->conn || !text)
        return 0;
    return tcp_bputs(0, s->conn, text);
}

int session_print(void *session, const char *text) {
    PopSession *s = as_session(session);
    if (!s)
        return 0;
    // The extension's text is an argument, never the format, so a percent sign in it prints as
    // itself.
    log_message(s->console_item, "%.80s", text ? text : "");
    return 1;
}

int log_print(void *, int code, const char *text) {
    // The code is narrowed to a signed byte: 255 is logged as -1.
    log_message(0, "%s (%d)", text ? text : "", static_cast<int>(static_cast<int8_t>(code)));
    return 1;
}

bool visible_number(PopSession *s, int number) {
    return s->messages && number >= 1 && number <= list_count(s->messages);
}

// Does no checking itself: the caller must have established that the number is within 1 to the
// list count.
MessageEntry *visible_entry(PopSession *s, int number) {
    return static_cast<MessageEntry *>(list_item(s->messages, number - 1));
}

int get_message_file(void *session, int number, char *path) {
    PopSession *s = as_session(session);
    if (!s)
        return 0;
    if (!visible_number(s, number))
        return -1;
    MessageEntry *entry = visible_entry(s, number);
    int prepared = prepare_message_file(*s, *entry, s->mail_directory(), path);
    // Tested in this order: a temporary copy, a deleted mark, the message file, a failure.
    if (prepared == 1)
        return 2; // a temporary copy, now the extension's to remove
    if (entry->flags & MSG_DELETED)
        return 0;
    if (prepared == 0)
        return 1;
    return -1;
}

// The caller's buffer must hold 64 bytes. It is emptied before the number is checked, so a bad
// number leaves an empty string.
int get_message_uid(void *session, int number, char *text) {
    PopSession *s = as_session(session);
    if (!s)
        return 0;
    if (text)
        text[0] = '\0';
    if (!visible_number(s, number) || !text)
        return -1;
    format_uid(*visible_entry(s, number), text, 64);
    return 1;
}

int find_message_by_uid(void *session, const char *uid) {
    PopSession *s = as_session(session);
    if (!s)
        return 0;
    if (!uid || !s->messages)
        return -1;
    char text[64];
    for (int number = 1; number <= list_count(s->messages); ++number) {
        MessageEntry *entry = visible_entry(s, number);
        format_uid(*entry, text, sizeof text);
        // The first match decides: a deleted message gives 0, while -1 means that no entry
        // matched.
        if (strcasecmp(text, uid) == 0)
            return (entry->flags & MSG_DELETED) ? 0 : number;
    }
    return -1;
}

int get_message_date(void *session, int number, uint32_t *out) {
    PopSession *s = as_session(session);
    if (!s)
        return 0;
    if (!visible_number(s, number))
        return -1;
    if (out)
        *out = visible_entry(s, number)->date_key;
    return 1;
}

SessionCallbackTable g_callbacks{};

} // namespace

void fill_session_callbacks() {
    // The entries are positional and must follow the member order of SessionCallbackTable. The
    // table is overwritten in place, so pointers already handed out stay valid.
    g_callbacks = SessionCallbackTable{add_header_line,     reserved_entry,   get_header_lines, client_gets,
                                       client_puts,         session_print,    log_print,        get_message_file,
                                       get_message_uid,     find_message_by_uid, get_message_date};
}

const SessionCallbackTable *session_callbacks() { return &g_callbacks; }

} // namespace cp
