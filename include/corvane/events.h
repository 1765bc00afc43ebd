/* The Event Daemon SDK for extension writers: event numbers, the EventBlock a POP3 session
 * hands to the daemon, and the session callbacks an extension may call during an event.
 *
 * An extension is a shared object that exports one function named CORVANE_EVENT_FUNCTION
 * with the CorvaneEventFn signature; the host calls the configured extensions in order.
 * The block and every pointer in it are valid only during the call. Layout is fixed: on the
 * 32-bit build the block is 1644 bytes at the offsets asserted below; on the 64-bit build,
 * with 8-byte pointers, it is 1696 bytes under the same version number, so an extension
 * checks `size` (not only `version`) before it reads the block.
 *
 * Stack: an extension runs on the thread that raised the event and may use as much stack as
 * that thread was configured with: the `Stack` setting for session threads (32768 bytes by
 * default; 16384 is the smallest accepted, so at least 16 KiB at every event), 40960 bytes
 * for the listener's events (CPEVT_CONNECT, CPEVT_ADMIT and the CPEVT_DISCONNECT of a
 * refused connection). The server's own needs, the C library's thread control block and
 * static TLS included, come on top of that. Keep larger buffers on the heap; an extension's
 * own thread_local data is allocated by the C library outside the stack.
 *
 * The maildrop scan raises CPEVT_SCAN_FILE for each message file in directory order and,
 * while any extension is loaded, reads that file's header before the next file's event: a
 * message file an extension changes during an event is read as it stands at that moment
 * (a file whose event has passed is not read again in that scan). Only a server without
 * extensions reads the headers of many files at once on helper threads.
 */
#ifndef CORVANE_EVENTS_H
#define CORVANE_EVENTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CPEVT_CONNECT = 1,
    CPEVT_ADMIT = 2,
    CPEVT_PROFILE_LINE = 3,
    CPEVT_LOGIN = 4,
    CPEVT_APOP_LOGIN = 5,
    CPEVT_DAEMON_LOGIN = 6,
    CPEVT_COMMAND = 7,
    CPEVT_UNKNOWN_COMMAND = 8,
    CPEVT_SCAN = 9,
    CPEVT_SCAN_FILE = 10,
    CPEVT_RETRIEVE = 11,
    CPEVT_RSET = 12,
    CPEVT_RSET_DONE = 13,
    CPEVT_DELETE = 14,
    CPEVT_DISCONNECT = 20
};

#define CP_EVENT_BLOCK_VERSION 0x10003
#define CP_LINE_SIZE_FOR_EXTENSIONS 7936

/* The most bytes peer_address_ptr's text takes, its NUL included: an IPv4 client's address is
 * dotted text of at most 15 characters (as it always was), an IPv6 client's is RFC 5952 text
 * ("2001:db8::7", lower-case, no zone) of at most 45. Read the text through the pointer, up to
 * its NUL: a copy into a fixed 29- or 30-byte buffer cuts a long IPv6 address short. */
#define CP_PEER_ADDRESS_SIZE 46

/* Session callbacks. `session` is EventBlock.session. */
typedef struct SessionCallbackTable {
    int (*add_header_line)(void *session, const char *text, int keep);
    int (*reserved_entry)(void *session, intptr_t a, intptr_t b, intptr_t c);
    int (*get_header_lines)(void *session, char *buffer, int size);
    int (*client_gets)(void *session, char *buffer, int size);
    int (*client_puts)(void *session, const char *text);
    /* Both print `text` to the console and the general log; its control characters but tab
     * and line feed are shown as '?' there (CR, 0x01 and BEL are left out). */
    int (*session_print)(void *session, const char *text);
    int (*log_print)(void *session, int code, const char *text);
    int (*get_message_file)(void *session, int number, char *path260);
    int (*get_message_uid)(void *session, int number, char *text64);
    int (*find_message_by_uid)(void *session, const char *uid);
    int (*get_message_date)(void *session, int number, uint32_t *out);
} SessionCallbackTable;

typedef struct EventBlock {
    uint32_t version;          /* 0: CP_EVENT_BLOCK_VERSION */
    uint32_t size;             /* 4: sizeof(EventBlock) */
    void *session;             /* 8 */
    const SessionCallbackTable *callbacks; /* 12 */
    int32_t state;             /* 16: read-only for extensions */
    int32_t reserved1;         /* 20 */
    uint32_t conn_flags;       /* 24 */
    int32_t start_time;        /* 28: seconds since 1970 */
    uint32_t serial;           /* 32 */
    int32_t local_port;        /* 36 */
    char *peer_address_ptr;    /* 40: the client's address text, CP_PEER_ADDRESS_SIZE at most */
    char username[256];        /* 44 */
    char mail_directory[256];  /* 300 */
    uint32_t profile_flags;    /* 556 */
    int32_t message_bytes;     /* 560 */
    int32_t message_count;     /* 564 */
    int32_t line_size;         /* 568 */
    char *line_ptr;            /* 572 */
    char response[1024];       /* 576 */
    int32_t current_message;   /* 1600 */
    char *message_file_ptr;    /* 1604 */
    uint32_t selector_flags;   /* 1608 */
    int32_t reserved2;         /* 1612 */
    char *from_selector_ptr;   /* 1616 */
    char *omit_selector_ptr;   /* 1620 */
    char *show_selector_ptr;   /* 1624 */
    char *subject_selector_ptr;/* 1628 */
    void *since_date_ptr;      /* 1632 */
    uint32_t selector_number;  /* 1636 */
    char *apop_timestamp_ptr;  /* 1640 */
} EventBlock;

/* The one function an extension exports. event_class is 40 for the POP3 module. */
typedef int (*CorvaneEventFn)(int event_class, int event, void *block, int flag);
#define CORVANE_EVENT_FUNCTION "corvane_event"

/* The size an extension finds in EventBlock.size on each build. */
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
#define CP_EVENT_BLOCK_SIZE 1696
#else
#define CP_EVENT_BLOCK_SIZE 1644
#endif

#if defined(__cplusplus)
static_assert(sizeof(EventBlock) == CP_EVENT_BLOCK_SIZE, "EventBlock size of this build");
#endif

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 && defined(__cplusplus)
#include <cstddef>
static_assert(sizeof(EventBlock) == 1644, "EventBlock is 1644 bytes");
static_assert(offsetof(EventBlock, state) == 16, "state at 16");
static_assert(offsetof(EventBlock, conn_flags) == 24, "conn_flags at 24");
static_assert(offsetof(EventBlock, peer_address_ptr) == 40, "peer_address_ptr at 40");
static_assert(offsetof(EventBlock, username) == 44, "username at 44");
static_assert(offsetof(EventBlock, mail_directory) == 300, "mail_directory at 300");
static_assert(offsetof(EventBlock, profile_flags) == 556, "profile_flags at 556");
static_assert(offsetof(EventBlock, line_ptr) == 572, "line_ptr at 572");
static_assert(offsetof(EventBlock, response) == 576, "response at 576");
static_assert(offsetof(EventBlock, current_message) == 1600, "current_message at 1600");
static_assert(offsetof(EventBlock, selector_flags) == 1608, "selector_flags at 1608");
static_assert(offsetof(EventBlock, from_selector_ptr) == 1616, "from_selector_ptr at 1616");
static_assert(offsetof(EventBlock, since_date_ptr) == 1632, "since_date_ptr at 1632");
static_assert(offsetof(EventBlock, selector_number) == 1636, "selector_number at 1636");
static_assert(offsetof(EventBlock, apop_timestamp_ptr) == 1640, "apop_timestamp_ptr at 1640");
static_assert(sizeof(SessionCallbackTable) == 44, "eleven callbacks");
#endif

#ifdef __cplusplus
}
#endif

#endif
