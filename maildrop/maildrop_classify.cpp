/* Message classification: rebuilds the X-VZFLAGS: record of a message from its header and
 * its first body lines, and parses an X-VZFLAGS: value.
 * Security: message files are outside input; header lines are bounded by the caller's
 * buffer (1024 here), body lines by 1023 characters, and at most 20 body lines are read.
 */
#include <cctype>
#include <cstring>
#include <strings.h>

#include "maildrop/classify.h"
#include "maildrop/message_entry.h"
#include "maildrop/maildrop_internal.h"

namespace cp {
namespace {

using namespace maildrop_detail;

// Reads a message's header one unfolded line at a time, splits each into name and value, and turns
// the recognised names into bits of a flag word. Unless the word says multipart, the search goes
// on into the body for uuencode, BinHex and RTF marks. Both stages share one stream position, so
// the header has to be read through its empty line before body lines are taken. The enumerators
// index HEADER_NAMES, so the two lists must keep the same order.
enum HeaderName {
    H_FROM, H_SUBJ, H_SUBJECT, H_REPLY_TO, H_DATE, H_SENT, H_X_FILE, H_X_VZUUE, H_X_VZENC, H_X_VZRQC,
    H_X_CS, H_TO, H_RESENT_FROM, H_PRIORITY, H_MIME_VERSION, H_X_BINHEX, H_EXPIRY_DATE, H_X_VZFLAGS,
    H_X_CONFIRM_READING_TO, H_X_ENCLOSURE_INFO, H_CONTENT_TYPE, H_X_VZ_ENCRYPTOR, H_X_VZ_CIRCULATE_TO,
    H_X_VZDFROM, H_X_VZDSUBJECT, H_X_PRIORITY, H_RETURN_PATH, H_RECEIVED, H_COUNT
};

// The recognised names, in lookup order (compared exactly after conversion to upper case).
const char *const HEADER_NAMES[H_COUNT] = {
    "FROM", "SUBJ", "SUBJECT", "REPLY-TO", "DATE", "SENT", "X-FILE", "X-VZUUE", "X-VZENC", "X-VZRQC",
    "X-CS", "TO", "RESENT-FROM", "PRIORITY", "MIME-VERSION", "X-BINHEX", "EXPIRY-DATE", "X-VZFLAGS",
    "X-CONFIRM-READING-TO", "X-ENCLOSURE-INFO", "CONTENT-TYPE", "X-VZ-ENCRYPTOR", "X-VZ-CIRCULATE-TO",
    "X-VZDFROM", "X-VZDSUBJECT", "X-PRIORITY", "RETURN-PATH", "RECEIVED"};

enum : uint32_t {
    VZF_HAS_FILE = 0x1,
    VZF_UUENCODED = 0x2,
    VZF_VZENC = 0x4,
    VZF_ALTERNATIVE = 0x100,
    VZF_HTML = 0x200,
    VZF_CIRCULATE = 0x400,
    VZF_RFC822 = 0x800,
    VZF_CONFIRM_READING = 0x2000,
    VZF_RTF = 0x10000,
    VZF_CS = 0x20000,
    VZF_MIME = 0x80000,
    VZF_BINHEX = 0x800000,
    VZF_TRANSPORTED = 0x2000000,
    VZF_ENCLOSURE = 0x8000000,
    VZF_MULTIPART = 0x20000000,
    VZF_ENRICHED = 0x40000000,
};

int lookup(const char *upper_name, bool transported) {
    for (int i = 0; i < H_COUNT; i++) {
        // Once one of these two was seen its bit is set, so later ones give -1 and are ignored
        // without being compared.
        if (transported && (i == H_RETURN_PATH || i == H_RECEIVED))
            continue;
        if (std::strcmp(upper_name, HEADER_NAMES[i]) == 0)
            return i;
    }
    return -1;
}

// Only the start of the value is compared, so parameters do not matter: "text/html; charset=utf-8"
// sets VZF_HTML.
void content_type(const char *value, uint32_t &flags) {
    if (has_prefix_nocase(value, "MULTIPART")) {
        flags |= VZF_MULTIPART;
        // "MULTIPART" is 9 characters and has just matched, so value + 9 is at worst the
        // terminating NUL.
        if (has_prefix_nocase(value + 9, "/ALTERNATIVE"))
            flags |= VZF_ALTERNATIVE;
    } else if (has_prefix_nocase(value, "TEXT/HTML")) {
        flags |= VZF_HTML;
    } else if (has_prefix_nocase(value, "TEXT/ENRICHED")) {
        flags |= VZF_ENRICHED;
    } else if (has_prefix_nocase(value, "TEXT/X-RTF") || has_prefix_nocase(value, "TEXT/RTF")) {
        flags |= VZF_RTF;
    } else if (has_prefix_nocase(value, "MESSAGE/RFC822")) {
        flags |= VZF_RFC822;
    }
}

// One body line of at most size-1 characters, line end cut. -1 at the end of the file.
int read_body_line(FILE *file, char *buffer, int size) {
    int n = 0, c = EOF;
    // The size test comes before getc, so a full buffer takes no character from the file. The rest
    // of a long line comes back from the next call as a line of its own: 1500 characters with size
    // 1024 give 1023, then 477.
    while (n < size - 1 && (c = std::getc(file)) != EOF && c != '\n')
        buffer[n++] = static_cast<char>(c);
    // End of file after some characters is a last line without a line end, which is still
    // returned.
    if (c == EOF && n == 0)
        return -1;
    if (n > 0 && buffer[n - 1] == '\r')
        n--;
    buffer[n] = '\0';
    return n;
}

// Takes "begin 644 name" but not "begin the work": a digit must follow the blanks. The word itself
// is matched in lower case only.
bool uuencode_begin(const char *line) {
    if (std::strncmp(line, "begin ", 6) != 0)
        return false;
    const char *p = skipws(line + 5);
    return *p >= '0' && *p <= '9';
}

} // namespace

// Returns the characters stored, 0 both for the empty line that ends the header and at the end of
// the file. "Subject: a" followed by a line " b" comes back as "Subject: a b".
int read_unfolded_header_line(FILE *file, char *buffer, int size) {
    if (size < 1)
        return 0;
    int stored = 0;
    for (;;) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        if (c == '\r') {
            // Only the CR of a CR LF line end is dropped; a lone CR is text, as the other
            // readers of message files take it, so all of them agree where the header ends.
            int next = std::getc(file);
            if (next != EOF)
                std::ungetc(next, file);
            if (next == '\n')
                continue;
        }
        if (c == '\n') {
            // This must precede the folding test: a body that starts with a blank would otherwise
            // be joined to the header.
            if (stored == 0)
                break;
            int next = std::getc(file);
            if (next == ' ' || next == '\t') {
                c = next; // the folding: the line goes on with the blank
            } else {
                if (next != EOF)
                    std::ungetc(next, file);
                break;
            }
        }
        // Characters beyond the buffer are read and dropped, so the next call still starts at a
        // true line start.
        if (stored < size - 1)
            buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    return stored;
}

// Cuts the line in place: `line` becomes the name and the result points at the value in the same
// buffer. "Subject : hi" gives "Subject" and "hi".
char *split_header_line(char *line) {
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n'))
        line[--length] = '\0';
    if (length == 0 || line[0] == ' ' || line[0] == '\t')
        return nullptr;
    char *colon = std::strchr(line, ':');
    if (!colon)
        return nullptr;
    *colon = '\0';
    for (char *end = colon; end > line && std::isspace(static_cast<unsigned char>(end[-1]));)
        *--end = '\0';
    char *value = colon + 1;
    while (*value == ' ' || *value == '\t')
        value++;
    return value;
}

// Fields are separated by blanks, and those missing at the end leave their members as they were.
// "8194 3 513 abc" gives 8194, 3, 512 and "abc".
void parse_vzflags_value(const char *value, VzFlagsRecord &record) {
    record.vz_flags = static_cast<int32_t>(static_cast<uint32_t>(read_decimal(value)));
    const char *space = std::strchr(value, ' ');
    if (!space)
        return;
    // Only the low 8 bits count, sign-extended: 200 becomes -56 and is stored as 65480.
    record.value2 = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(read_decimal(space + 1))));
    const char *p = skipws(space);
    space = std::strchr(p, ' ');
    if (!space)
        return;
    // The low byte is cleared, so 513 (0x201) is kept as 512 (0x200).
    record.value3 = static_cast<int32_t>(static_cast<uint32_t>(read_decimal(space + 1)) & ~0xFFu);
    p = skipws(space);
    space = std::strchr(p, ' ');
    if (!space)
        return;
    p = skipws(space);
    if (*p)
        std::snprintf(record.name, sizeof record.name, "%.14s", p);
}

// Compares the first six characters other than CR. `start` has no NUL, hence the bounded compare
// and the demand for all six.
bool blocks_classification(const char *line, size_t length) {
    char start[6];
    size_t n = 0;
    for (size_t i = 0; i < length && n < sizeof start; i++)
        if (line[i] != '\r')
            start[n++] = line[i];
    return (n > 0 && static_cast<unsigned char>(start[0]) == 0x03) ||
           (n == sizeof start && ::strncasecmp(start, "SMF-71", sizeof start) == 0);
}

// Returns 1 with `out` filled, or 0 with `out` untouched when the first line blocks
// classification.
int classify_message(FILE *file, VzFlagsRecord &out) {
    char line[1024];
    int length = read_unfolded_header_line(file, line, sizeof line);
    if (blocks_classification(line, static_cast<size_t>(length)))
        return 0;

    // Zeroed, so fields that no X-VZFLAGS: line supplies are 0.
    VzFlagsRecord r{};
    uint32_t flags = 0;
    bool confirm = false, resent = false, transported = false;
    for (; length > 0; length = read_unfolded_header_line(file, line, sizeof line)) {
        char *value = split_header_line(line);
        if (!value)
            continue;
        // The name now ends where the colon was, so the value keeps its case.
        for (char *c = line; *c; c++)
            *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        switch (lookup(line, transported)) {
        case H_X_FILE: flags |= VZF_HAS_FILE; break;
        case H_X_VZUUE: flags |= VZF_UUENCODED; break;
        case H_X_VZENC: flags |= VZF_VZENC; break;
        case H_X_CS: flags |= VZF_CS; break;
        case H_MIME_VERSION: flags |= VZF_MIME; break;
        case H_X_BINHEX: flags |= VZF_BINHEX; break;
        case H_X_ENCLOSURE_INFO: flags |= VZF_ENCLOSURE; break;
        case H_X_VZ_CIRCULATE_TO: flags |= VZF_CIRCULATE; break;
        case H_X_VZRQC:
        case H_X_CONFIRM_READING_TO: confirm = true; break;
        case H_RESENT_FROM: resent = true; break;
        case H_PRIORITY:
            if (has_prefix_nocase(value, "URGENT"))
                flags |= VZF_URGENT;
            break;
        case H_X_PRIORITY:
            // Reading stops at the first non-digit, so "1 (Highest)" counts as 1.
            if (read_decimal(value) == 1)
                flags |= VZF_URGENT;
            break;
        case H_CONTENT_TYPE: content_type(value, flags); break;
        case H_RETURN_PATH:
        case H_RECEIVED:
            flags |= VZF_TRANSPORTED;
            transported = true;
            break;
        case H_X_VZFLAGS:
            parse_vzflags_value(value, r);
            flags = static_cast<uint32_t>(r.vz_flags); // earlier bits give way to the header's
            break;
        default: break;
        }
    }
    // Decided after the loop because these headers may come in any order. A resent message gets
    // the bit from a confirm header only if it also circulates.
    if (confirm && ((flags & VZF_CIRCULATE) || !resent))
        flags |= VZF_CONFIRM_READING;
    if (!(flags & VZF_MULTIPART)) {
        for (int i = 0; i < 20; i++) {
            if (read_body_line(file, line, sizeof line) < 0)
                break;
            if (uuencode_begin(line)) {
                flags |= VZF_UUENCODED | VZF_ENCLOSURE;
                break;
            }
            if (has_prefix_nocase(line, "(THIS FILE MUST BE CONVERTED WITH BINHEX")) {
                flags |= VZF_BINHEX | VZF_ENCLOSURE;
                break;
            }
            // No break here: a later line may still show an enclosure.
            if (std::strstr(line, "{\\rtf"))
                flags |= VZF_RTF;
        }
    }
    r.vz_flags = static_cast<int32_t>(flags);
    out = r;
    return 1;
}

} // namespace cp
