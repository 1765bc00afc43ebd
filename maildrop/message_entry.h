/* MessageEntry: one listed message of a maildrop, and its flag bits.
 *
 * A plain 64-byte record, copied by value into the session's all_messages list. Message
 * numbers seen by clients are 1-based positions in the visible list; inside the module they
 * are 0-based indexes.
 */
#pragma once

#include <cstdint>

namespace cp {

enum MessageFlag : uint32_t {
    MSG_DELETED = 0x1,
    MSG_READ = 0x2,
    MSG_ATTACHED_FILE = 0x4,
    MSG_HAS_ATTACHMENTS = 0x8,
    MSG_NEW = 0x10000,
    MSG_FROM_MATCH = 0x20000,
    MSG_OMIT_MATCH = 0x40000,
    MSG_SHOW_MATCH = 0x80000,
    MSG_SUBJECT_MATCH = 0x100000,
};

// Bits of the X-VZFLAGS: first number that the scan tests.
constexpr uint32_t VZF_READ = 0x80;
constexpr uint32_t VZF_URGENT = 0x400000;

struct MessageEntry {
    int32_t size;          // bytes reported to the client
    uint32_t uid_key;      // second half of the unique ID
    char file_name[20];    // name in the mail directory (attached file: its X-FILE: name)
    char parent_name[20];  // attached-file entries: the naming message's file_name
    uint32_t flags;        // MessageFlag bits
    uint32_t scan_flags;   // flags as built by the scan or read from the cache
    uint32_t vz_flags;     // first number of X-VZFLAGS:, plus VZF_URGENT from priority headers
    uint32_t date_key;     // Date: as a minute count, 0 without one
};
static_assert(sizeof(MessageEntry) == 64, "list elements are 64 bytes");

} // namespace cp
