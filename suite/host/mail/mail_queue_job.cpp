/* Reading and writing the envelope file of a queued job (mail_queue_job.h). */
#include "mail_queue_job.h"

#include <charconv>

#include "mail_internal.h"

namespace host::mail_detail {
namespace {

// Keeps the text on one envelope line: a newline inside an error would otherwise end the L line,
// and parse_job could read the rest as another field. The cut is at 900 bytes.
std::string one_line(std::string_view text) {
    std::string out(text.substr(0, 900));
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

// Text that does not start with a number, or one too large for 64 bits, leaves 0; "12x" gives 12.
int64_t number(std::string_view text) {
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

} // namespace

// Sender and recipients are written unfiltered, so they must not contain a newline.
std::string job_text(const JobEnvelope &job) {
    std::string text = "S " + job.sender + "\n";
    for (const auto &r : job.recipients)
        text += "R " + r + "\n";
    text += "C " + std::to_string(job.created) + "\n";
    text += "A " + std::to_string(job.attempts) + "\n";
    text += "N " + std::to_string(job.next_attempt) + "\n";
    if (!job.last_error.empty())
        text += "L " + one_line(job.last_error) + "\n";
    return text;
}

std::string recipient_list(const std::vector<std::string> &recipients) {
    constexpr size_t kShown = 5, kChars = 120;
    std::string out;
    // With 7 recipients, five are shown and " and 2 more" follows.
    for (size_t i = 0; i < recipients.size() && i < kShown; ++i) {
        const std::string &r = recipients[i];
        out += (i ? ", " : "") + (r.size() > kChars ? r.substr(0, kChars) + "..." : r);
    }
    if (recipients.size() > kShown)
        out += " and " + std::to_string(recipients.size() - kShown) + " more";
    return out;
}

bool parse_job(std::string_view text, JobEnvelope &job) {
    job = JobEnvelope{};
    bool sender = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed; npos + 1 would wrap to 0 and repeat the
        // same text forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // "S " is just long enough to pass, so an empty sender still counts as a sender line.
        if (line.size() < 2 || line[1] != ' ')
            continue;
        std::string_view value = line.substr(2);
        switch (line[0]) {
        case 'S': job.sender = std::string(value), sender = true; break;
        case 'R': job.recipients.emplace_back(value); break;
        case 'C': job.created = number(value); break;
        case 'A': job.attempts = static_cast<int>(number(value)); break;
        case 'N': job.next_attempt = number(value); break;
        case 'L': job.last_error = std::string(value); break;
        default: break;
        }
    }
    return sender;
}

bool is_local_address(std::string_view address) {
    // The last @ splits off the domain: "a@b@c" is judged by "c".
    auto at = address.rfind('@');
    return at == std::string_view::npos || is_local_domain(address.substr(at + 1));
}

} // namespace host::mail_detail
