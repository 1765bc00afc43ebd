/* Local delivery: a message becomes a .CNM file in the user's maildrop, with CRLF line ends,
 * written completely under a temporary name and then renamed to a fresh arrival-ordered name,
 * so that a maildrop scan never sees half a message and no message ever replaces another.
 * Security: message bytes are stored as they come (only line ends change); the file name is
 * made here, never taken from the message.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "mail_internal.h"
#include "mail_services.h"

namespace host {
using namespace mail_detail;

namespace {

// Moves `from` to `to` unless `to` exists: 0, EEXIST, or another errno.
int move_no_replace(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

// Rewrites line ends to CRLF: CR LF, a lone LF and a lone CR each end one line.
class CrlfWriter {
public:
    explicit CrlfWriter(int fd) : fd_(fd) { out_.reserve(kFlushAt + 2); }

    bool add(const char *data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c == '\n' && last_was_cr_) {
                last_was_cr_ = false; // the CR already wrote CR LF
                continue;
            }
            last_was_cr_ = c == '\r';
            if (c == '\r' || c == '\n') {
                out_ += "\r\n";
                at_line_start_ = true;
            } else {
                out_ += c;
                at_line_start_ = false;
            }
            any_ = true;
            if (out_.size() >= kFlushAt && !flush())
                return false;
        }
        return true;
    }

    // Completes a last line that had no line end and writes what is buffered.
    bool finish() {
        if (any_ && !at_line_start_)
            out_ += "\r\n";
        return flush();
    }

    bool empty() const { return !any_; }

private:
    static constexpr size_t kFlushAt = 1 << 16;
    bool flush() {
        bool ok = write_all(fd_, out_.data(), out_.size());
        out_.clear();
        return ok;
    }
    int fd_;
    std::string out_;
    bool last_was_cr_ = false;
    bool at_line_start_ = true;
    bool any_ = false;
};

} // namespace

namespace mail_detail {

bool deliver_into(const std::string &dir, const ByteReader &read, std::string &stored_name, std::string &error) {
    std::string temp;
    int fd = create_temp_file(dir, "DLV", 0600, temp);
    if (fd < 0) {
        error = "cannot create a file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    CrlfWriter writer(fd);
    bool ok = true;
    std::string why;
    std::vector<char> buffer(1 << 16); // on the heap: session threads have small stacks
    for (;;) {
        long n = read(buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            why = "cannot read the message";
            break;
        }
        if (n == 0)
            break;
        if (!writer.add(buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            why = std::string("cannot write the message: ") + std::strerror(errno);
            break;
        }
    }
    if (ok && writer.empty()) {
        ok = false;
        why = "empty message";
    }
    if (ok && (!writer.finish() || ::fsync(fd) != 0)) {
        ok = false;
        why = std::string("cannot write the message: ") + std::strerror(errno);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = std::string("cannot write the message: ") + std::strerror(errno);
    }
    if (ok) {
        std::string name = place_sequenced(dir, "CNM", [&](const std::string &path) { return move_no_replace(temp, path); });
        if (name.empty()) {
            ok = false;
            why = "cannot name the message in " + dir;
        } else {
            stored_name = name;
            sync_directory(dir);
        }
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = why;
    }
    return ok;
}

} // namespace mail_detail

namespace {
bool deliver_to_user(const std::string &user, const ByteReader &read, std::string &stored_name, std::string &error) {
    UserRecord record;
    std::string dir = named_user_maildrop(user, record, error);
    return !dir.empty() && deliver_into(dir, read, stored_name, error);
}
} // namespace

bool deliver_message(const std::string &user, FILE *in, std::string &stored_name, std::string &error) {
    try {
        if (!in) {
            error = "no input";
            return false;
        }
        return deliver_to_user(
            user,
            [in](char *buf, size_t size) -> long {
                size_t n = std::fread(buf, 1, size, in);
                if (n == 0 && std::ferror(in))
                    return -1;
                return static_cast<long>(n);
            },
            stored_name, error);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

bool deliver_text(const std::string &user, const std::string &text, std::string &stored_name, std::string &error) {
    try {
        size_t pos = 0;
        return deliver_to_user(
            user,
            [&](char *buf, size_t size) -> long {
                size_t n = std::min(size, text.size() - pos);
                std::memcpy(buf, text.data() + pos, n);
                pos += n;
                return static_cast<long>(n);
            },
            stored_name, error);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

} // namespace host
