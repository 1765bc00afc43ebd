/* The header lines added to an XMIT submission (mail_submission.h). */
#include "mail_submission.h"

#include <ctime>

#include "mail_header.h"
#include "mail_services.h"

namespace host::mail_detail {
namespace {

// A text for a comment of the trace line: no line ends, no control characters, and the
// characters that would end the comment early quoted.
std::string comment_text(std::string_view text) {
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            out += '?';
        else if (c == '(' || c == ')' || c == '\\')
            out.append(1, '\\').append(1, c);
        else
            out += c;
    }
    return out;
}

// A name of this server or an address: only what a domain or an address literal holds.
std::string name_text(std::string_view text) {
    std::string out;
    for (char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == ':' || c == '_')
            out += c;
    return out;
}

// "Tue, 22 Dec 2026 16:00:00 +0000", the time now.
std::string date_now() {
    char buffer[64];
    if (hs_MakeDateHeader(buffer, sizeof buffer) != 1)
        return {};
    std::string_view text = buffer;
    return std::string(text.substr(text.find(' ') + 1));
}

} // namespace

std::string received_line(const Submission &s) {
    const std::string address = name_text(s.address);
    std::string line = "Received:";
    if (!address.empty())
        line += " from [" + address + "]";
    line += " (authenticated user " + comment_text(s.user) + ")\r\n\tby " + name_text(s.server) +
            " (Corvane) with POP3-XMIT id " + name_text(s.id) + ";\r\n\t" + date_now() + "\r\n";
    return line;
}

SubmissionStamp::SubmissionStamp(const Submission &s) : submission_(s) {}

void SubmissionStamp::start(std::string &out) {
    if (!started_)
        out += received_line(submission_);
    started_ = true;
}

void SubmissionStamp::missing_fields(std::string &out) {
    if (!has_date_)
        out += "Date: " + date_now() + "\r\n";
    if (!has_id_)
        out += "Message-ID: <" + name_text(submission_.id) + "." + std::to_string(std::time(nullptr)) + "@" +
               name_text(submission_.server) + ">\r\n";
    has_date_ = has_id_ = true;
}

void SubmissionStamp::header_line(std::string &out) {
    std::string_view bare = without_line_end(line_);
    if (bare.empty()) {
        missing_fields(out); // before the empty line that ends the header
        in_header_ = false;
    } else {
        has_date_ = has_date_ || is_header_field(bare, "date");
        has_id_ = has_id_ || is_header_field(bare, "message-id");
    }
    out += line_;
    line_.clear();
}

void SubmissionStamp::feed(std::string_view data, std::string &out) {
    start(out);
    feed_header_lines(data, line_, in_header_, out, [&] { header_line(out); });
}

void SubmissionStamp::finish(std::string &out) {
    start(out);
    if (!in_header_)
        return;
    // A message that is all header: the last line is completed and the fields follow it.
    if (!line_.empty()) {
        if (line_.back() != '\n')
            line_ += "\r\n";
        header_line(out);
    }
    if (in_header_)
        missing_fields(out);
}

} // namespace host::mail_detail
