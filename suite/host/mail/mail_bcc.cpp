/* The Bcc: filter of the queue (mail_bcc.h). */
#include "mail_bcc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace host::mail_detail {
namespace {

bool is_bcc_field(std::string_view line) {
    if (line.size() < 3)
        return false;
    // Setting bit 0x20 folds capitals, 'B' (0x42) to 'b' (0x62); no byte but the two cases of each
    // letter passes.
    for (size_t i = 0; i < 3; ++i)
        if ((line[i] | 0x20) != "bcc"[i])
            return false;
    // Only blanks may precede the colon, so "Bcc-Note:" stops at '-' and is kept.
    size_t i = 3;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == ':';
}

} // namespace

// Judges the one line held in line_, then empties it. dropping_ survives between calls, so
// continuation lines share the fate of their field.
void BccFilter::header_line(std::string &out) {
    std::string_view line = line_;
    std::string_view bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
        bare.remove_suffix(1);
    if (bare.empty()) {
        in_header_ = false; // the empty line ends the header
        // Without this reset a Bcc: field at the end of the header would take the empty line with
        // it, and the body would run into the header.
        dropping_ = false;
    } else if (bare.front() == ' ' || bare.front() == '\t') {
        // a continuation belongs to the field before it
    } else {
        dropping_ = is_bcc_field(bare);
    }
    if (!dropping_)
        out.append(line);
    line_.clear();
}

// Header bytes wait in line_ for their '\n', so a name split across pieces, "Bc" then "c: x\n", is
// still recognised.
void BccFilter::feed(std::string_view data, std::string &out) {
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

// A Bcc: line cut off by the end of input gets the same test and is dropped too.
void BccFilter::finish(std::string &out) {
    if (!line_.empty() && in_header_)
        header_line(out);
    out.append(line_);
    line_.clear();
}

ByteReader without_bcc(int fd) {
    struct State {
        BccFilter filter;
        std::string pending;
        size_t pos = 0;
        bool at_end = false;
        std::vector<char> buffer = std::vector<char>(1 << 16);
    };
    // Copies of the returned reader share this state and so continue from one position.
    auto state = std::make_shared<State>();
    return [fd, state](char *out, size_t size) -> long {
        State &st = *state;
        // One read may yield nothing to pass on (only dropped fields, or an unfinished header
        // line); returning 0 then would signal the end too early.
        while (st.pos >= st.pending.size()) {
            if (st.at_end)
                return 0;
            st.pending.clear();
            st.pos = 0;
            ssize_t n;
            do
                n = ::read(fd, st.buffer.data(), st.buffer.size());
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return -1;
            if (n == 0) {
                // What finish releases is still handed out; the call after that returns 0 without
                // reading fd again.
                st.at_end = true;
                st.filter.finish(st.pending);
            } else {
                st.filter.feed(std::string_view(st.buffer.data(), static_cast<size_t>(n)), st.pending);
            }
        }
        size_t k = std::min(size, st.pending.size() - st.pos);
        std::memcpy(out, st.pending.data() + st.pos, k);
        st.pos += k;
        return static_cast<long>(k);
    };
}

} // namespace host::mail_detail
