/* Bcc: header fields leave a message before any recipient sees it (RFC 5322 3.6.3: blind
 * recipients are not shown to the others). XTND XMIT hands the queue the message with its
 * Bcc: line, so the queue removes it from every copy it delivers or hands to the MTA.
 * Security: the header is the sender's text; any bytes are taken, lines of any length.
 */
#pragma once

#include <string>
#include <string_view>

#include "mail_internal.h"

namespace host::mail_detail {

// Streams a message through, dropping each Bcc: field (its name compared without regard to
// case, blanks allowed before the colon) with its continuation lines; the body and every
// other byte pass unchanged. Feed the message in pieces of any size, in order.
class BccFilter {
public:
    // Appends what of `data` is to be kept to `out`.
    void feed(std::string_view data, std::string &out);
    // Appends what is still held (a last header line without a line end) to `out`.
    void finish(std::string &out);

private:
    void header_line(std::string &out);
    bool in_header_ = true;
    bool dropping_ = false;
    std::string line_; // the header line being read
};

// A reader of the message in `fd` (from its current offset) without its Bcc: fields. The
// descriptor stays the caller's and must outlive the reader.
ByteReader without_bcc(int fd);

} // namespace host::mail_detail
