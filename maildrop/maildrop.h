/* The maildrop operations the session calls: scan, message lookup and transmission, listings,
 * the update at the end of a session, and XMIT submission.
 *
 * Everything runs on the session's thread and takes no module lock; exclusive use of the
 * maildrop is the host's (OpenMailbox). Writes to the client go through session_reply.h, so a
 * failed write leaves the session in ABORT. Every call blocks on file and network I/O.
 * Security: message files are outside input. A name taken from a message (X-FILE:), from an
 * extension (CPEVT_SCAN_FILE) or from the cache names a file in the same maildrop only; such
 * a name with a separator, "..", or an absolute path is dropped at the scan.
 */
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "maildrop/message_entry.h"
#include "record/session.h"

namespace cp {

// ---- Scan -------------------------------------------------------------------------------
// Builds all_messages (emptied first), messages, message_count and message_bytes, applying
// the global and the user's POP3.PRO, the cache and the login selectors. 1 ok, 0 failure
// (unknown user: nothing but profile_flags changed; or the visible list cannot be allocated:
// messages null and both totals 0). Directory entries whose names do not fit file_name (19
// characters) are left out.
int maildrop_scan(PopSession &s);
// A Date: value as the scan's minute count; 0 when longer than 128 characters or without a
// token. Takes any bytes.
int32_t parse_date_key(const char *text);

// ---- Cache (CORVANEP.CAC) ---------------------------------------------------------------
// Prepares `list` for MessageEntry copies and fills it. 1 when read, 0 when missing or of
// another version (the list is then empty). Malformed lines and entries with unsafe names
// are skipped.
int cache_read(const char *mail_directory, BaseList &list);
// path[size] gets "<mail_directory>/CORVANEP.CAC"; false when it does not fit.
bool cache_file_path(char *path, size_t size, const char *mail_directory);
// What cache_write leaves in place, for a caller that keeps what it wrote: known when the
// file in place is shown to hold the rows written (the same file, size and modification
// time as written, or an unchanged cache that already held them); then `status` is that
// file's status and `rows` the entries cache_read gives back from it, in file order.
struct CacheWritten {
    bool known = false;
    struct stat status {};
    std::vector<MessageEntry> rows;
};
// Writes every entry not marked deleted, under a temporary name renamed over the old cache.
// An empty list removes the file. 1 written (or removed), 0 when it cannot be written (the
// old cache then stays as it was). `written`, when given, is filled as described above.
int cache_write(const char *mail_directory, const BaseList &all_messages, CacheWritten *written = nullptr);

// An index of a cache list by name (without regard to case), so that each lookup of the
// scan costs O(1). Holds positions into the list it was built from; rebuild after changes.
struct CacheIndex {
    std::unordered_map<std::string, std::vector<int>> messages; // file_name -> message entries
    std::unordered_map<std::string, std::vector<int>> attached; // parent_name -> attached entries
    void build(const BaseList &cache);
};
// The position in `cache` of the message (not an attached-file entry) of that name (any
// case) and size, or -1.
int cache_match(const char *name, int32_t size, const BaseList &cache, const CacheIndex &index);
// Appends cache entry `position` and, when it has MSG_HAS_ATTACHMENTS, its attached-file
// entries (cache order) to all_messages.
void cache_take(int position, const BaseList &cache, const CacheIndex &index, BaseList &all_messages);
// 1 when the cache lists a message (not an attached-file entry) of that name (any case) and
// size; with `add`, appends its entry and, when it has MSG_HAS_ATTACHMENTS, its attached-file
// entries (cache order) to all_messages. Cached entries never carry MSG_NEW.
int cache_lookup(const char *name, int32_t size, const BaseList &cache, const CacheIndex &index,
                 BaseList &all_messages, int add);
// The same, building a throw-away index (for single lookups).
int cache_lookup(const char *name, int32_t size, const BaseList &cache, BaseList &all_messages, int add);

// ---- Transmission -----------------------------------------------------------------------
// The entry of 0-based `index` in `messages` (owned by the session's list), or null after
// sending "-ERR No such message.\r\n" or "-ERR Deleted message.\r\n".
MessageEntry *find_message(PopSession &s, int index);
// 0: path is the message file; 1: path is a temporary message made in the scratch directory
// for an attached-file entry (the caller removes it); -1: failure, nothing left behind and
// path empty. path holds BASE_PATH_MAX bytes.
int prepare_message_file(PopSession &s, const MessageEntry &entry, const char *mail_directory, char *path);
// Writes `in` (read byte-exact) uuencoded into `out`: "begin 660 name", data lines of up to
// 45 bytes, a line holding one space, "end"; lines end in CR LF. False when reading or
// writing failed.
bool uuencode_file(FILE *in, FILE *out, const char *name);

// RETR passes SEND_WHOLE_MESSAGE; TOP passes its body-line count, clamped to 0 or more.
constexpr int SEND_WHOLE_MESSAGE = -1;
// Sends message `number` (1-based) for RETR or TOP: raises CPEVT_RETRIEVE, streams the file
// with dot-stuffing, "Status: R" and the extension header lines, ends with ".\r\n" and one
// flush. RETR also counts the download (statistic 2001) and sets MSG_READ once the
// "+OK Here it comes...\r\n" line was written; the caller does neither. Returns true when
// that line was written (the transfer began). Error replies are sent here.
bool send_message(PopSession &s, int number, int line_limit);
// Full LIST and UIDL listings, ending with ".\r\n" and a flush; false when a write failed.
bool list_all(PopSession &s);
bool uidl_all(PopSession &s);
// The unique ID text of an entry: file_name from its second character, uid_key in upper-case
// hex; a name with '%' or bytes outside 0x21-0x7E has those written as "%XX" (RFC 1939
// unique-id characters only; every '%' of an id begins an escape, so ids read back to one
// name). `out` holds `size` bytes (64 is enough: at most 62 characters).
void format_uid(const MessageEntry &entry, char *out, int size);
// XTND XLST; `argument` is the text after "XTND " ("XLST name [number]"). 1 done, 0 when a
// write to the client failed.
int xlst_listing(PopSession &s, const char *argument, const char *mail_directory);

// ---- Update -----------------------------------------------------------------------------
// Deletions, read marks and the cache write at the end of a session; the cache result.
int update_maildrop(PopSession &s);
// Classifies the message at `path`, adds VZF_READ and writes its X-VZFLAGS: header.
// 1 when the header now carries the read bit (or, with a batch, when a rewritten copy waits
// in it), 0 otherwise (the file is then unchanged).
class RewriteBatch;
int mark_message_read(PopSession &s, const char *path, RewriteBatch *batch = nullptr);

// ---- XMIT -------------------------------------------------------------------------------
// Receives a message after "XTND XMIT" (through `buffer`, SESSION_LINE_SIZE bytes) and
// submits it to the host's mail queue with `username` as the sender. 1 when accepted and
// the final reply written.
int xmit_receive(PopSession &s, TcpConn *conn, char *buffer, const char *username);
// Adds every address of an address-list text as an envelope recipient of `job`.
void xmit_add_recipients(const char *text, void *job);

} // namespace cp
