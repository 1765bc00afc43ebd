/* Message classification: the X-VZFLAGS: record of a message, rebuilt from its headers and
 * first body lines, and the writer that puts the record back into the message's header.
 *
 * Stateless; each call works on one message and blocks on file I/O.
 * Security: message files are outside input; every reader is bounded by its buffer.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cp {

// The four values of "X-VZFLAGS: %ld %d %ld %s".
struct VzFlagsRecord {
    int32_t vz_flags = 0;  // flag bits (VZF_READ, VZF_URGENT, content kinds)
    uint16_t value2 = 0;   // a signed 8-bit number, sign-extended
    int32_t value3 = 0;    // low 8 bits always clear
    char name[15] = {};    // at most 14 characters, normally the message file's name
};

// Fills `record` from the file (opened for byte-exact reading, at its start): the header,
// then at most 20 body lines unless the message is multipart. 1 filled; 0 not classifiable
// (first byte 0x03, or an "SMF-71" first line), the record then unchanged.
int classify_message(FILE *file, VzFlagsRecord &record);
// Whether a message whose first header line begins with these bytes cannot be classified
// (first byte 0x03, or "SMF-71" in any case), carriage returns skipped as the header reader
// skips them.
bool blocks_classification(const char *line, size_t length);
// One header line with its continuations joined (the line feed dropped, the blank kept), CRs
// dropped, at most size-1 characters stored (the rest of a long line is read and dropped).
// Returns the characters stored: 0 at the empty line that ends the header or at the end of
// the file. The buffer is always terminated.
int read_unfolded_header_line(FILE *file, char *buffer, int size);
// Cuts "Name: value" in place: `line` then holds the name (trailing blanks removed) and the
// result points at the value (leading blanks and tabs skipped). Null for an empty line, a
// continuation line or a line without ':'.
char *split_header_line(char *line);
// Parses an X-VZFLAGS: value ("flags small number name") into the record; missing fields
// leave their values.
void parse_vzflags_value(const char *value, VzFlagsRecord &record);
// Writes the record as the X-VZFLAGS: header of the message at `path`: over the last
// X-VZFLAGS: line, else the last X-VZ-PLACEHOLDER: line, when it is at least as long (padded
// with blanks, same line end, the file keeps its size); otherwise a complete copy with a new
// 60-character line at the end of the header is written beside the message and renamed over
// it, keeping the file's access and modification times and mode. The old lines leave the
// copy, except those before the first other header line when that line would make the
// message unclassifiable as the new first line. 1 ok; 0 when the file
// cannot be read or written, or its header has no end (the message is then unchanged).
// With a batch, a complete copy is left for the batch to sync and rename (1: it is pending).
class RewriteBatch;
int write_vzflags(const char *path, const VzFlagsRecord &record, RewriteBatch *batch = nullptr);

// Rewritten copies waiting for their rename. Syncing each copy on its own costs a journal
// commit per message; a batch syncs them all at once and only then renames each over its
// message, so a message is always either its old or its new complete text.
class RewriteBatch {
  public:
    RewriteBatch() = default;
    RewriteBatch(const RewriteBatch &) = delete;
    RewriteBatch &operator=(const RewriteBatch &) = delete;
    ~RewriteBatch(); // removes copies that were never committed
    void add(std::string copy, std::string path);
    // One sync of the file system holding the copies, then every rename, then one sync of the
    // directory. Returns the messages that could not be rewritten (left as they were).
    std::vector<std::string> commit();

  private:
    std::vector<std::pair<std::string, std::string>> pending_; // copy, message
};

} // namespace cp
