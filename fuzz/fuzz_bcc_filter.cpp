/* Fuzz target: the queue's Bcc: filter (BccFilter of the host's mail queue).
 *
 * Input: any bytes as a message; the first byte also picks the size of the pieces it is fed
 * in. Whole or in pieces, the result must be the same; no header line of it may be a Bcc:
 * field; the body (after the first empty line) must pass unchanged.
 * Security: the header is the sender's text.
 */
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_bcc.h"

namespace {
constexpr const char *kTarget = "fuzz_bcc_filter";
using cp::fuzz::check;

std::string filtered(std::string_view text, size_t piece) {
    host::mail_detail::BccFilter filter;
    std::string out;
    for (size_t i = 0; i < text.size(); i += piece)
        filter.feed(text.substr(i, piece), out);
    filter.finish(out);
    return out;
}

// Where the body begins: after the first line that is empty but for its line end.
size_t body_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            return std::string::npos;
        std::string_view line = text.substr(pos, nl - pos);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            return nl + 1;
        pos = nl + 1;
    }
    return std::string::npos;
}

bool bcc_name(std::string_view line) {
    if (line.size() < 3 || (line[0] | 0x20) != 'b' || (line[1] | 0x20) != 'c' || (line[2] | 0x20) != 'c')
        return false;
    size_t i = 3;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == ':';
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text = cp::fuzz::as_text(data, size);
    const size_t piece = size ? 1 + data[0] % 17 : 1;
    const std::string whole = filtered(text, text.size() + 1);
    check(filtered(text, piece) == whole, kTarget, "the result depends on the pieces");
    check(whole.size() <= text.size(), kTarget, "the filter added bytes");
    // Header lines of the result are no Bcc: fields; the body passes unchanged.
    const size_t body_out = body_start(whole), body_in = body_start(text);
    check((body_out == std::string::npos) == (body_in == std::string::npos), kTarget, "the header end moved");
    if (body_out != std::string::npos)
        check(std::string_view(whole).substr(body_out) == text.substr(body_in), kTarget, "the body changed");
    size_t pos = 0;
    while (pos < std::min(body_out, whole.size())) {
        size_t nl = whole.find('\n', pos);
        std::string_view line =
            std::string_view(whole).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        check(!bcc_name(line), kTarget, "a Bcc: field was kept");
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return 0;
}
