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
#include "mail_owner.h"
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
        bool ok = base::write_all(fd_, out_.data(), out_.size());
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

bool deliver_into(const std::string &dir, std::string_view prefix, const ByteReader &read, std::string &stored_name,
                  std::string &error, bool &unusable_input) {
    unusable_input = false;
    std::string temp;
    int fd = create_temp_file(dir, "DLV", 0600, temp);
    if (fd < 0) {
        error = "cannot create a file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Stored as the maildrop's owner; a message the server could not read is not delivered.
    if (!check_server_can_read(fd, temp, base_dir(), error)) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    CrlfWriter writer(fd);
    std::string why;
    auto failed = [&](const char *what) {
        why = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    bool ok = writer.add(prefix.data(), prefix.size()) || failed("cannot write the message");
    bool any = false;
    std::vector<char> buffer(1 << 16); // on the heap: session threads have small stacks
    while (ok) {
        long n = read(buffer.data(), buffer.size());
        if (n < 0) {
            ok = failed("cannot read the message");
            break;
        }
        if (n == 0)
            break;
        any = true;
        if (!writer.add(buffer.data(), static_cast<size_t>(n)))
            ok = failed("cannot write the message");
    }
    if (ok && !any) {
        ok = false;
        unusable_input = true;
        why = "empty message";
    }
    if (ok && (!writer.finish() || ::fsync(fd) != 0))
        ok = failed("cannot write the message");
    if (::close(fd) != 0 && ok)
        ok = failed("cannot write the message");
    if (ok) {
        errno = 0;
        std::string name =
            place_sequenced(dir, "CNM", [&](const std::string &path) { return move_no_replace(temp, path); });
        if (name.empty()) {
            ok = false;
            why = "cannot name the message in " + dir + (errno ? std::string(": ") + std::strerror(errno) : "");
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

bool clean_envelope_value(const std::string &value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The sender as the Return-Path field encloses it: an MTA may hand over the path with its
// angle brackets ("<ann@example.org>", "<>" for the null sender) or without them. False when
// a bracket is left inside, which no path holds.
bool bare_return_path(const std::string &sender, std::string &path) {
    path = sender;
    if (path.size() >= 2 && path.front() == '<' && path.back() == '>')
        path = path.substr(1, path.size() - 2);
    return path.find_first_of("<>") == std::string::npos;
}

} // namespace

namespace mail_detail {

bool deliver_to_user(const std::string &user, const DeliverEnvelope &envelope, const ByteReader &read,
                     std::string &stored_name, std::string &error, DeliverFailure &failure) {
    failure = DeliverFailure::temporary;
    std::string prefix, path;
    if (envelope.sender && !bare_return_path(*envelope.sender, path)) {
        failure = DeliverFailure::unusable_input;
        error = "unusable sender (an angle bracket inside the address)";
        return false;
    }
    if (envelope.sender)
        prefix += "Return-Path: <" + path + ">\r\n";
    if (envelope.recipient)
        prefix += "Delivered-To: " + *envelope.recipient + "\r\n";
    if ((envelope.sender && !clean_envelope_value(*envelope.sender)) ||
        (envelope.recipient && (envelope.recipient->empty() || !clean_envelope_value(*envelope.recipient)))) {
        failure = DeliverFailure::unusable_input;
        error = "unusable sender or recipient (empty recipient or control characters)";
        return false;
    }
    UserRecord found;
    switch (lookup_user(user, found, error, true)) {
    case UserAnswer::found: break;
    case UserAnswer::unknown:
        failure = DeliverFailure::unknown_user;
        error = "no such user: " + user;
        return false;
    case UserAnswer::temporary:
        // A list or directory that cannot be read says nothing about the user: the
        // environment's fault, tried again later.
        return false;
    }
    errno = 0;
    std::string dir = user_maildrop(found);
    if (dir.empty()) {
        error = "cannot open the maildrop of " + found.name + (errno ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    bool unusable = false;
    if (deliver_into(dir, prefix, read, stored_name, error, unusable)) {
        failure = DeliverFailure::none;
        return true;
    }
    if (unusable)
        failure = DeliverFailure::unusable_input;
    return false;
}

} // namespace mail_detail

namespace {

ByteReader file_reader(FILE *in) {
    return [in](char *buf, size_t size) -> long {
        size_t n = std::fread(buf, 1, size, in);
        if (n == 0 && std::ferror(in))
            return -1;
        return static_cast<long>(n);
    };
}

} // namespace

bool deliver_message(const std::string &user, FILE *in, const DeliverEnvelope &envelope, std::string &stored_name,
                     std::string &error, DeliverFailure &failure) {
    failure = DeliverFailure::temporary;
    try {
        if (!in) {
            error = "no input";
            return false;
        }
        // The maildrop that a login under this name opens; an unknown name is reported below.
        std::string resolved;
        if (recipient_lookup(user, resolved, error) == RecipientAnswer::temporary)
            return false;
        return deliver_to_user(resolved.empty() ? user : resolved, envelope, file_reader(in), stored_name, error,
                               failure);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

bool deliver_message(const std::string &user, FILE *in, std::string &stored_name, std::string &error) {
    DeliverFailure failure;
    return deliver_message(user, in, DeliverEnvelope{}, stored_name, error, failure);
}

bool deliver_text(const std::string &user, const std::string &text, std::string &stored_name, std::string &error) {
    try {
        size_t pos = 0;
        DeliverFailure failure;
        return deliver_to_user(
            user, DeliverEnvelope{},
            [&](char *buf, size_t size) -> long {
                size_t n = std::min(size, text.size() - pos);
                std::memcpy(buf, text.data() + pos, n);
                pos += n;
                return static_cast<long>(n);
            },
            stored_name, error, failure);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

} // namespace host
