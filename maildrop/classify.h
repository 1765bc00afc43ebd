/* Message classification: the X-VZFLAGS: record of a message, rebuilt from its headers and
 * first body lines.
 *
 * Security: message files are outside input; every reader is bounded by its buffer.
 */
#pragma once

#include <cstdint>
#include <cstdio>

namespace cp {

struct VzFlagsRecord {
    int32_t vz_flags = 0;
    uint16_t value2 = 0;
    int32_t value3 = 0;
    char name[15] = {};
};

// Fills `record` from the file (opened for byte-exact reading at its start). 1 filled, 0 not
// classifiable (first byte 0x03, or an "SMF-71" first line).
int classify_message(FILE *file, VzFlagsRecord &record);
// One header line with its continuations joined, CRs dropped; characters stored.
int read_unfolded_header_line(FILE *file, char *buffer, int size);
// Cuts "Name: value"; returns the value (in `line`) or null; the name ends at the returned
// name_end.
char *split_header_line(char *line);
// Parses an X-VZFLAGS: value into the record.
void parse_vzflags_value(const char *value, VzFlagsRecord &record);
// Writes the record into the header of `path` (in place when a line is long enough, else by
// a complete rewrite renamed over the file). 1 ok.
int write_vzflags(const char *path, const VzFlagsRecord &record);

} // namespace cp
