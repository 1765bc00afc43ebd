/* RETR and TOP: streams a message file to the client with dot-stuffing, "Status: R" and the
 * extension header lines, through buffered writes and one flush at the end. Runs of body
 * lines that need no change leave as blocks, which the TCP library may send straight from
 * the file.
 * Security: message files are outside input; lines of any length and any bytes (NUL
 * included) go out whole: a long line is read in pieces of at most 8189 characters and
 * passed on without a line end between them, so the client receives the stored bytes and
 * the size LIST gave. The file is opened only as a regular file, never through a symbolic
 * link put in its place. A block sent from the file is the block just read and checked: the
 * session holds the maildrop's lock, a message is replaced by renaming a new file over it
 * (never rewritten under an open descriptor), and the only write in place, the read mark,
 * touches the header at the session's end.
 */
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "config/settings.h"
#include "events/daemon.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"
#include "maildrop/maildrop_verbatim.h"
#include "module/statistics.h"
#include "record/session_reply.h"
#include "record/session.h"

namespace cp {
namespace {

using namespace maildrop_detail;

constexpr size_t PIECE_CHARS = SESSION_LINE_SIZE - 3; // 8189: one byte for the stuffing dot
constexpr size_t HEADER_ADDITIONS_CHARS = 8175;
constexpr size_t OUTPUT_SIZE = 256 * 1024;
constexpr size_t PASS_AT = 64 * 1024; // the TCP library's own buffer: larger writes skip it

// Collects the outgoing text and hands it to the TCP library's buffer in large blocks
// (flag 1); nothing waits for the network until the final flush.
class Output {
  public:
    explicit Output(PopSession &s) : s_(s), buffer_(OUTPUT_SIZE) {}
    bool ok() const { return ok_; }
    void put(const char *data, size_t length) {
        if (!ok_)
            return;
        if (used_ + length > buffer_.size()) {
            drain();
            if (!ok_)
                return;
            if (length > buffer_.size()) {
                ok_ = reply_write(s_, data, static_cast<int>(length), 1);
                return;
            }
        }
        std::memcpy(buffer_.data() + used_, data, length);
        used_ += length;
    }
    void put(const char *text) { put(text, std::strlen(text)); }
    // A large block of the message file as it is stored (`offset` in the open file `fd`)
    // goes to the TCP library as it is, after what is collected: the library sends a block of
    // that size at once, from the file where it can, without copying it.
    void pass(const char *data, size_t length, int fd, int64_t offset) {
        if (length < PASS_AT) {
            put(data, length);
            return;
        }
        drain();
        if (ok_)
            ok_ = reply_write_file(s_, data, static_cast<int>(length), fd, offset, 1);
    }
    // One piece of a line of the message: the stuffing dot when it starts the line and
    // begins with '.'; CR LF when it ends the line.
    void piece(const char *data, size_t length, bool starts_line, bool ends_line) {
        if (!ok_)
            return;
        if (used_ + length + 3 > buffer_.size()) {
            drain();
            if (!ok_)
                return;
        }
        char *o = buffer_.data() + used_;
        if (starts_line && length > 0 && data[0] == '.')
            *o++ = '.';
        std::memcpy(o, data, length);
        o += length;
        if (ends_line) {
            *o++ = '\r';
            *o++ = '\n';
        }
        used_ = static_cast<size_t>(o - buffer_.data());
    }
    // The terminating line, sent now with everything before it.
    void finish() {
        put(".\r\n", 3);
        if (!ok_)
            return;
        ok_ = reply_write(s_, buffer_.data(), static_cast<int>(used_), 0);
        used_ = 0;
    }

  private:
    void drain() {
        if (used_ > 0)
            ok_ = reply_write(s_, buffer_.data(), static_cast<int>(used_), 1);
        used_ = 0;
    }
    PopSession &s_;
    RawBuffer buffer_;
    size_t used_ = 0;
    bool ok_ = true;
};

// The extension header lines as one text of at most 8175 characters.
void put_header_additions(PopSession &s, Output &out) {
    std::string text;
    for (const std::string &line : s.header_additions) {
        if (text.size() >= HEADER_ADDITIONS_CHARS)
            break;
        text.append(line, 0, HEADER_ADDITIONS_CHARS - text.size());
    }
    if (!text.empty())
        out.put(text.data(), text.size());
}

// Streams the open file. TOP (line_limit >= 0) stops after that many body lines; a long
// line counts once, however many pieces it is read in. RETR passes the body's runs of lines
// that need no change on in blocks, and takes the others line by line.
void stream(PopSession &s, LineReader &reader, const MessageEntry &entry, int line_limit, Output &out) {
    bool in_header = true;
    bool line_start = true;
    long body_lines = 0;
    const char *data;
    size_t length;
    while (out.ok()) {
        if (line_start && !in_header && line_limit >= 0 && body_lines >= line_limit)
            break;
        if (line_start && !in_header && line_limit < 0) {
            size_t run = verbatim_lines(reader.rest(), reader.rest_length());
            if (run > 0) {
                out.pass(reader.rest(), run, reader.fd(), reader.offset());
                reader.skip(run);
                continue;
            }
        }
        if (!reader.next(data, length, PIECE_CHARS))
            break;
        if (line_start) {
            if (!in_header) {
                body_lines++;
            } else if (length == 0) { // an empty piece is always a whole line
                in_header = false;
                if ((s.profile_flags() & PROFILE_SHOW_STATUS) && (entry.flags & MSG_READ))
                    out.put("Status: R\r\n", 11);
                put_header_additions(s, out);
            }
        }
        // Without a line end the piece is part of a longer line, or the file's last text.
        bool ends_line = reader.terminator() > 0;
        out.piece(data, length, line_start, ends_line);
        line_start = ends_line;
    }
    if (!line_start)
        out.put("\r\n", 2); // a last line without a line end, ended before the "." line
}

} // namespace

bool send_message(PopSession &s, int number, int line_limit) {
    MessageEntry *entry = find_message(s, number - 1);
    if (!entry)
        return false;
    char path[BASE_PATH_MAX];
    int prepared = prepare_message_file(s, *entry, s.mail_directory(), path);
    if (prepared < 0)
        path[0] = '\0';
    std::snprintf(s.message_path, sizeof s.message_path, "%s", path);
    s.event_block.current_message = number;
    s.event_block.message_file_ptr = s.message_path;
    daemon_event(s, CPEVT_RETRIEVE, 0);

    int fd = prepared >= 0 ? LineReader::open_read(path) : -1;
    if (fd < 0) {
        (void)reply(s, "-ERR file error.\r\n");
        if (prepared == 1)
            ::unlink(path);
        return false;
    }
    LineReader reader(fd, true, 256 * 1024);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    bool began = reply_buffered(s, "+OK Here it comes...\r\n");
    if (began) {
        Output out(s);
        stream(s, reader, *entry, line_limit, out);
        s.header_additions.clear(); // they apply to one message only
        if (reader.failed())
            s.set_state(STATE_ABORT); // a cut message must not end with "."
        else
            out.finish();
        if (line_limit < 0) {
            stat_update(STAT_MESSAGE_DOWNLOADS, 1);
            entry->flags |= MSG_READ;
            s.tally.messages_retrieved++;
            s.tally.bytes_retrieved += entry->size > 0 ? static_cast<uint64_t>(entry->size) : 0;
        }
    }
    if (prepared == 1)
        ::unlink(path);
    return began;
}

} // namespace cp
