/* PopSession: the record of one admitted POP3 connection.
 *
 * The listener allocates it (value-initialised, so every field starts at zero), fills the
 * connection fields and the EventBlock, and starts the session thread; from then on the
 * session thread alone owns it and releases it on every way out (session_release).
 * Message numbers: clients use 1-based numbers; inside the module, indexes into `messages`
 * are 0-based (number - 1).
 */
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "corvane/events.h"
#include "platform/baselib.h"
#include "platform/object_types.h"
#include "platform/tcpip.h"
#include "record/session_tally.h"

namespace cp {

enum SessionState : int32_t {
    STATE_AUTHORIZATION = 0,
    STATE_OPEN_MAILDROP = 1,
    STATE_UNUSED = 2,
    STATE_TRANSACTION = 3,
    STATE_QUIT_WITH_UPDATE = 4,
    STATE_END_BY_EXTENSION = 5,
    STATE_QUIT_WITHOUT_UPDATE = 6,
    STATE_ABORT = 7,
};

// Login selector bits (selector_flags).
enum SelectorFlag : uint32_t {
    SEL_UNREAD = 0x1,
    SEL_NEW = 0x2,
    SEL_URGENT = 0x4,
    SEL_FROM = 0x8,
    SEL_OMIT = 0x10,
    SEL_SHOW = 0x20,
    SEL_SUBJECT = 0x40,
    SEL_SINCE_DATE = 0x80,
    SEL_SINCE_NUMBER = 0x100,
};
// Selectors that need the message headers (the cache alone cannot answer them).
constexpr uint32_t SEL_NEEDS_HEADERS = 0x1F8;

constexpr int SESSION_LINE_SIZE = 8192;
constexpr int SESSION_MAX_COMMAND_LINE = 192; // longer lines (line end included) are attacks
// AUTH lines may carry an initial response up to the 255 octets (CR LF included) that
// RFC 5034 lets clients send; the continued response may hold three 255-octet PLAIN fields.
constexpr int SESSION_MAX_AUTH_LINE = 255;
constexpr int SESSION_MAX_AUTH_RESPONSE = 1024 + 2; // base64 of 767 octets, and CR LF

struct PopSession {
    TcpConn *conn = nullptr;           // the client connection; every reply goes through it
    BaseList all_messages{};           // MessageEntry copies, every message of the maildrop
    BaseList *messages = nullptr;      // visible list: &all_messages or owned_messages
    BaseList owned_messages{};         // references into all_messages when filtered
    char peer_address[30]{};           // an IPv4 client's dotted text (29 bytes and the NUL); "" for IPv6
    char peer_text[CP_PEER_ADDRESS_SIZE]{}; // the client's address in either family (dotted IPv4 or
                                       // RFC 5952 IPv6): what logs, lists and extensions see
    EventBlock event_block{};          // the part Event Daemon extensions read
    std::vector<std::string> header_additions; // extension header lines for the next message
    char line[SESSION_LINE_SIZE]{};    // command line; message-transfer and XMIT buffer
    cv_object console_item = 0;        // this session's console item
    char from_selector[128]{};
    char omit_selector[128]{};
    char show_selector[128]{};
    char subject_selector[128]{};
    HostDate since_date{};
    char apop_timestamp[144]{};

    // Owned by the session thread, outside the extension-visible record.
    time_t start_time = 0;             // connection time (also event_block.start_time)
    int failures = 0;                  // failed password checks in this session
    int open_steps = 0;                // 1 after OpenMailbox, 2 after the scan
    char address_slot[TCP_PEER_TEXT_SIZE + 4]{}; // the address key whose session slot this session holds; "" none
    bool refused_silently = false;     // direct-TLS port: admission refusals send no plaintext line
    void *mailbox = nullptr;           // handle from OpenMailbox
    int highest_accessed = 0;          // LAST: highest number retrieved, listed by TOP or deleted
    char message_path[BASE_PATH_MAX]{};// message_file_ptr target for events 11 and 14
    SessionTally tally{};              // what the session did, for its summary (session_summary.h)

    // Shorthands for the EventBlock fields the module uses most.
    SessionState state() const { return static_cast<SessionState>(event_block.state); }
    void set_state(SessionState s) { event_block.state = s; }
    char *username() { return event_block.username; }
    char *mail_directory() { return event_block.mail_directory; }
    uint32_t &profile_flags() { return event_block.profile_flags; }
    uint32_t &selector_flags() { return event_block.selector_flags; }
    uint32_t selector_flags() const { return event_block.selector_flags; }
    uint32_t conn_flags() const { return event_block.conn_flags; }
    int32_t &message_count() { return event_block.message_count; }
    int32_t &message_bytes() { return event_block.message_bytes; }
    char *response() { return event_block.response; }
};

// A new record with its lists set up and the EventBlock's pointers filled (the listener
// fills the connection values). nullptr when out of memory.
PopSession *session_create();
// Records the client's address text (as tcp_getpeername gives it): peer_text always, and
// peer_address too for an IPv4 client; the EventBlock's peer_address_ptr points at
// peer_address for an IPv4 client, as it always did, and at peer_text for an IPv6 one.
void session_set_peer(PopSession *session, const char *text);
// Empties the message lists (the visible one first); no message is visible afterwards.
void session_release_messages(PopSession *session);
// Frees the message lists and the record. Safe on a partly filled record.
void session_release(PopSession *session);

} // namespace cp
