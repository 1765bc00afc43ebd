/* The header lines added to an XMIT submission (mail_submission.h). */
#include "mail_submission.h"

#include <ctime>

#include "mail_services.h"

namespace host::mail_detail {
namespace {

// The field name of a header line, without regard to case, blanks allowed before the colon.
bool is_field(std::string_view line, std::string_view name) {
    if (line.size() <= name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != name[i])
            return false;
    }
    size_t i = name.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == ':';
}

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
    std::string_view bare = line_;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
        bare.remove_suffix(1);
    if (bare.empty()) {
        missing_fields(out); // before the empty line that ends the header
        in_header_ = false;
    } else {
        has_date_ = has_date_ || is_field(bare, "date");
        has_id_ = has_id_ || is_field(bare, "message-id");
    }
    out += line_;
    line_.clear();
}

void SubmissionStamp::feed(std::string_view data, std::string &out) {
    start(out);
    while (!data.empty()) {
        if (!in_header_) {
            out.append(data);
            return;
        }
        size_t nl = data.find('\n');
        if (nl == std::string_view::npos) {
            line_.append(data);
            return;
        }
        line_.append(data.substr(0, nl + 1));
        data.remove_prefix(nl + 1);
        header_line(out);
    }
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
