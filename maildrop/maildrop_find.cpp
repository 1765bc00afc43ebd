/* Message lookup by number: the one place that turns a client's message number into an
 * entry of the visible list, with the two error replies.
 * Security: the index comes from the client; it is checked against the list's bounds.
 */
#include "maildrop/maildrop.h"
#include "record/session_reply.h"

namespace cp {

MessageEntry *find_message(PopSession &s, int index) {
    auto *entry = s.messages && index >= 0 && index < list_count(s.messages)
                      ? static_cast<MessageEntry *>(list_item(s.messages, index))
                      : nullptr;
    if (!entry) {
        (void)reply(s, "-ERR No such message.\r\n");
        return nullptr;
    }
    if (entry->flags & MSG_DELETED) {
        (void)reply(s, "-ERR Deleted message.\r\n");
        return nullptr;
    }
    return entry;
}

} // namespace cp
