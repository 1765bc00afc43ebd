// Creating and releasing the session record, with the EventBlock's standing pointers.
#include <cstdio>
#include <cstring>
#include <new>

#include "session/session_callbacks.h"
#include "maildrop/message_entry.h"
#include "record/session.h"

namespace cp {

// Builds a session record, keeps its client address in the forms the EventBlock needs, and frees
// it with its message lists. The EventBlock's pointers lead into the record itself, so it must
// stay where it was allocated. A failed allocation gives null, which the other functions here
// accept.
PopSession *session_create() {
    auto *s = new (std::nothrow) PopSession{};
    if (!s)
        return nullptr;
    setup_list(&s->all_messages, sizeof(MessageEntry), 1);
    EventBlock &b = s->event_block;
    b.version = CP_EVENT_BLOCK_VERSION;
    b.size = sizeof(EventBlock);
    b.session = s;
    b.callbacks = session_callbacks();
    b.peer_address_ptr = s->peer_address;
    b.line_ptr = s->line;
    b.line_size = CP_LINE_SIZE_FOR_EXTENSIONS;
    b.message_file_ptr = s->message_path;
    b.from_selector_ptr = s->from_selector;
    b.omit_selector_ptr = s->omit_selector;
    b.show_selector_ptr = s->show_selector;
    b.subject_selector_ptr = s->subject_selector;
    b.since_date_ptr = &s->since_date;
    b.apop_timestamp_ptr = s->apop_timestamp;
    return s;
}

void session_set_peer(PopSession *s, const char *text) {
    if (!s)
        return;
    std::snprintf(s->peer_text, sizeof s->peer_text, "%s", text ? text : "");
    const bool ipv4 = std::strchr(s->peer_text, ':') == nullptr;
    std::snprintf(s->peer_address, sizeof s->peer_address, "%.29s", ipv4 ? s->peer_text : "");
    // Text with a colon is taken as IPv6: peer_address is left empty and extensions are pointed at
    // the full peer_text instead.
    s->event_block.peer_address_ptr = ipv4 ? s->peer_address : s->peer_text;
}

void session_release_messages(PopSession *s) {
    if (!s)
        return;
    // The visible list may be all_messages itself, which is released below; this test keeps it
    // from being released twice.
    if (s->messages && s->messages != &s->all_messages)
        del_list(s->messages);
    s->messages = nullptr;
    del_list(&s->owned_messages);
    del_list(&s->all_messages);
}

void session_release(PopSession *s) {
    if (!s)
        return;
    session_release_messages(s);
    delete s;
}

} // namespace cp
