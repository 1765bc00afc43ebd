// The transaction commands that work on the message list without sending message text:
// STAT, LIST, UIDL, DELE, RSET, LAST, NOOP and XTND.
// Security: arguments are client input; message numbers go through parse_message_number and
// find_message, which checks every index.
#include <strings.h>

#include <cctype>
#include <cstdio>

#include "config/settings.h"
#include "events/daemon.h"
#include "maildrop/maildrop.h"
#include "session/commands.h"
#include "record/session_reply.h"
#include "record/session_texts.h"

namespace cp {
namespace {

constexpr int UID_TEXT_SIZE = 64;

} // namespace

void cmd_stat(PopSession &s, char *) { (void)replyf(s, texts::STAT_REPLY, s.message_count(), s.message_bytes()); }

void cmd_list(PopSession &s, char *arg) {
    if (s.message_count() == 0 && settings().rfc1939_list == 0) {
        (void)reply(s, texts::NO_MESSAGES);
        return;
    }
    if (arg[0] == '\0') {
        (void)list_all(s);
        return;
    }
    const int n = parse_message_number(arg);
    if (const MessageEntry *entry = find_message(s, n - 1))
        (void)replyf(s, texts::LIST_ONE, n, entry->size);
}

void cmd_uidl(PopSession &s, char *arg) {
    if (s.message_count() == 0 && settings().uidl_nul_list == 0) {
        (void)reply(s, texts::NO_MESSAGES);
        return;
    }
    if (std::isdigit(static_cast<unsigned char>(arg[0]))) {
        const int n = parse_message_number(arg);
        if (const MessageEntry *entry = find_message(s, n - 1)) {
            char uid[UID_TEXT_SIZE];
            format_uid(*entry, uid, sizeof uid);
            (void)replyf(s, texts::UIDL_ONE, n, uid);
        }
        return;
    }
    (void)uidl_all(s); // ends with ".\r\n" and a flush
}

void cmd_dele(PopSession &s, char *arg) {
    if (!numbered_command_ready(s, arg, texts::NUMBER_REQUIRED))
        return;
    const int n = parse_message_number(arg);
    MessageEntry *entry = find_message(s, n - 1);
    if (!entry)
        return;
    entry->flags |= MSG_DELETED;
    if (!reply(s, texts::DELETED))
        return;
    note_accessed(s, n);
}

void cmd_rset(PopSession &s, char *) {
    (void)daemon_event(s, CPEVT_RSET, 0);
    if (s.message_count() != 0 && s.messages) {
        // Every visible entry, also those read before this session.
        for (int i = 0; i < list_count(s.messages); ++i)
            if (auto *entry = static_cast<MessageEntry *>(list_item(s.messages, i)))
                entry->flags &= ~uint32_t(MSG_DELETED | MSG_READ);
    }
    s.highest_accessed = 0;
    (void)daemon_event(s, CPEVT_RSET_DONE, 0);
    (void)replyf(s, texts::RSET_REPLY, s.message_count(), s.message_bytes());
}

void cmd_last(PopSession &s, char *) { (void)replyf(s, texts::LAST_REPLY, s.highest_accessed); }

void cmd_noop(PopSession &s, char *) { (void)reply(s, texts::NOOP_REPLY); }

void cmd_xtnd(PopSession &s, char *arg) {
    if (strncasecmp(arg, "XLST", 4) == 0) {
        // The argument lives in the line buffer, which the listing may reuse: pass a copy.
        char argument[SESSION_MAX_COMMAND_LINE + 1];
        std::snprintf(argument, sizeof argument, "%s", arg);
        if (!xlst_listing(s, argument, s.mail_directory()))
            s.set_state(STATE_ABORT);
        return;
    }
    if (strncasecmp(arg, "XMIT", 4) == 0) {
        (void)xmit_receive(s, s.conn, s.line, s.username());
        return;
    }
    (void)reply(s, texts::XTND_UNKNOWN);
}

} // namespace cp
