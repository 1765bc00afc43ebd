/* The Bcc: filter of the queue (mail_bcc.h). */
#include "mail_bcc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "mail_header.h"

namespace host::mail_detail {

// Filters a message's header line by line while it is streamed, and wraps that filter in a reader
// over a descriptor. Each complete header line, gathered in line_, is judged here and then kept or
// dropped whole. The dropping_ flag carries the verdict from a field's first line to its
// continuations: with "Bcc: a,", " b" and "To: c", the first sets it, the second leaves it set and
// the third clears it.
void BccFilter::header_line(std::string &out) {
    std::string_view line = line_;
    std::string_view bare = without_line_end(line);
    if (bare.empty()) {
        in_header_ = false; // the empty line ends the header
        // Cleared before the append below, so the separating empty line is kept even right after a
        // dropped field.
        dropping_ = false;
    } else if (bare.front() == ' ' || bare.front() == '\t') {
        // a continuation belongs to the field before it
    } else {
        dropping_ = is_header_field(bare, "bcc");
    }
    if (!dropping_)
        out.append(line);
    line_.clear();
}

void BccFilter::feed(std::string_view data, std::string &out) {
    feed_header_lines(data, line_, in_header_, out, [&] { header_line(out); });
}

void BccFilter::finish(std::string &out) {
    // A message may end inside its header; that last line still has to be judged, or an
    // unterminated Bcc: would get out.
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
    // Shared, so copies of the returned lambda continue from one position.
    auto state = std::make_shared<State>();
    return [fd, state](char *out, size_t size) -> long {
        State &st = *state;
        // Loops because a chunk may yield nothing, for instance when it lies wholly within a Bcc:
        // field, and returning 0 would signal the end.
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
                st.at_end = true;
                // The loop condition is tested again after this, so the held text goes out before
                // 0 is returned.
                st.filter.finish(st.pending);
            } else {
                st.filter.feed(std::string_view(st.buffer.data(), static_cast<size_t>(n)), st.pending);
            }
        }
        // With 10000 bytes pending and a size of 4096, three calls give 4096, 4096 and 1808.
        size_t k = std::min(size, st.pending.size() - st.pos);
        std::memcpy(out, st.pending.data() + st.pos, k);
        st.pos += k;
        return static_cast<long>(k);
    };
}

} // namespace host::mail_detail
