/* The header lines the queue adds to a message a client submits with XTND XMIT, so that every
 * copy (delivered here or handed to the MTA) tells who sent it from where: a Received: trace
 * line on top that names the logged-in user and the client's address, and a Date: and a
 * Message-ID: at the end of the header when the client sent none (RFC 5322 3.6).
 * Security: the header is the client's text; any bytes are taken, lines of any length. The
 * names put into the trace line are reduced to characters that cannot end it.
 */
#pragma once

#include <string>
#include <string_view>

namespace host::mail_detail {

// What the trace line names. `address` is the client's address as logged (empty: unknown,
// and the line has no "from" part); `server` the name of this server; `id` the queue job's.
struct Submission {
    std::string user, address, server, id;
};

// "Received: from [ADDR] (authenticated user USER)\r\n\tby SERVER (Corvane) with POP3-XMIT
// id ID;\r\n\t<date>\r\n", at the time of the call.
[[nodiscard]] std::string received_line(const Submission &s);

// Streams the submitted message through: the trace line first, then the message as it is,
// with "Date: <now>" and "Message-ID: <ID.TIME@SERVER>" put before the empty line that ends
// the header (or after the last line, when there is none) for each of them the header does
// not have. Field names are compared without regard to case, blanks allowed before the colon.
class SubmissionStamp {
public:
    explicit SubmissionStamp(const Submission &s);
    // Appends what of `data` can be written now to `out`.
    void feed(std::string_view data, std::string &out);
    // Appends what is still held, and the added fields if the header never ended.
    void finish(std::string &out);

private:
    void start(std::string &out);
    void header_line(std::string &out);
    void missing_fields(std::string &out);

    Submission submission_;
    bool started_ = false, in_header_ = true, has_date_ = false, has_id_ = false;
    std::string line_; // the header line being read
};

} // namespace host::mail_detail
