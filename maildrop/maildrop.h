/* The maildrop operations the session calls: scan, message lookup and transmission, listings,
 * the update at the end of a session, and XMIT submission.
 *
 * Everything runs on the session's thread and takes no module lock; exclusive use of the
 * maildrop is the host's (OpenMailbox). Writes to the client go through session_reply.h, so a
 * failed write leaves the session in ABORT.
 * Security: message files are outside input. A name taken from a message (X-FILE:) names a
 * file in the same maildrop only; such a name with a separator, "..", or an absolute path is
 * dropped at the scan.
 */
#pragma once

#include <cstdint>
#include <cstdio>

#include "maildrop/message_entry.h"
#include "session/session.h"

namespace cp {

// ---- Scan -------------------------------------------------------------------------------
// Builds all_messages, messages, message_count and message_bytes (profiles, cache, selectors
// applied). 1 ok, 0 failure (unknown user, or the visible list cannot be allocated).
int maildrop_scan(PopSession &s);
// A Date: value as the scan's minute count; 0 when longer than 128 characters or empty.
int32_t parse_date_key(const char *text);

// ---- Cache (CORVANEP.CAC) ---------------------------------------------------------------
// 1 when read (list filled with MessageEntry copies), 0 when missing or of another version.
int cache_read(const char *mail_directory, BaseList &list);
// 1 written (or removed when the list is empty), 0 when the file cannot be created.
int cache_write(const char *mail_directory, const BaseList &all_messages);
// 1 when the cache lists a message of that name and size; with `add`, appends it (and its
// attached-file entries) to all_messages.
int cache_lookup(const char *name, int32_t size, const BaseList &cache, BaseList &all_messages, int add);

// ---- Transmission -----------------------------------------------------------------------
// The entry of 0-based `index`, or null after sending "-ERR No such message.\r\n" or
// "-ERR Deleted message.\r\n".
MessageEntry *find_message(PopSession &s, int index);
// 0: path is the message file; 1: path is a temporary message for an attached file (the
// caller removes it); -1: failure, nothing left behind. path holds BASE_PATH_MAX bytes.
int prepare_message_file(PopSession &s, const MessageEntry &entry, const char *mail_directory, char *path);
// Writes `in` uuencoded into `out` with a "begin 660 name" line.
bool uuencode_file(FILE *in, FILE *out, const char *name);
// RETR (line_limit < 0: no limit) and TOP (line_limit >= 0 body lines). Returns true when
// "+OK Here it comes...\r\n" was written (the transfer began).
bool send_message(PopSession &s, int number, int line_limit);
// Full LIST and UIDL listings; false when a write failed.
bool list_all(PopSession &s);
bool uidl_all(PopSession &s);
// The unique ID text of an entry: file_name from its second character, uid_key in hex.
void format_uid(const MessageEntry &entry, char *out, int size);
// XTND XLST; 0 when writing failed.
int xlst_listing(PopSession &s, const char *argument, const char *mail_directory);

// ---- Update -----------------------------------------------------------------------------
// Deletions, read marks and the cache write at the end of a session; the cache result.
int update_maildrop(PopSession &s);
int mark_message_read(PopSession &s, const char *path);

// ---- XMIT -------------------------------------------------------------------------------
// Receives a message after "XTND XMIT" and submits it to the host's mail queue. 1 accepted.
int xmit_receive(PopSession &s, TcpConn *conn, char *buffer, const char *username);

} // namespace cp
