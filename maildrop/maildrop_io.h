/* Helpers shared by the maildrop files: a buffered line reader with the module's text-mode
 * rules, path joining, the scratch directory, exclusive creation of temporary files and the
 * test for names that must stay inside the maildrop.
 *
 * Security: the reader takes any bytes (NUL included) and never stores past its limits.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "platform/baselib.h"
#include "platform/host_interface.h"

namespace cp::maildrop_detail {

// A byte buffer that is not zero-filled: message streaming takes large ones per command, and
// clearing them cost as much as sending a small message.
class RawBuffer {
  public:
    explicit RawBuffer(size_t size) : data_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}
    char *data() { return data_.get(); }
    const char *data() const { return data_.get(); }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<char[]> data_;
    size_t size_;
};

// Reads a file as text, one line (or piece of a long line) at a time, with its line end cut.
// A line end is LF or CR LF; a lone CR is text. A line longer than the piece limit comes back
// in pieces of that many characters; a piece that fills the limit exactly and is followed by
// the line end is a whole line (no empty line appears after it). Not thread-safe.
class LineReader {
  public:
    // Takes `fd` without owning it (the caller closes it) unless `owns` is set.
    explicit LineReader(int fd, bool owns = false, size_t buffer_size = 65536);
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Opens the maildrop file `path` read-only with open_maildrop_file; valid() is false
    // when that failed (a link or anything but a regular file included).
    static int open_read(const char *path);
    bool valid() const { return fd_ >= 0; }

    // The next piece, at most `limit` characters (limit >= 1). False at the end of the file
    // (or on a read error) with nothing read. `data` stays valid until the next call.
    bool next(const char *&data, size_t &length, size_t limit);
    // Copies the next piece into `out` (NUL-terminated, at most size-1 characters). -1 at
    // the end of the file, else the characters stored.
    int next_line(char *out, int size);

    // Line-end bytes that followed the last piece: 2 (CR LF), 1 (LF) or 0 (a piece of a long
    // line, or the last line of a file without a line end).
    int terminator() const { return terminator_; }
    // File offset at which the last piece starts.
    int64_t piece_offset() const { return piece_offset_; }
    // File offset just after the last piece and its line end.
    int64_t offset() const { return base_ + static_cast<int64_t>(pos_); }
    // Buffered bytes not yet returned (for copying the rest of a file as it stands).
    const char *rest() const { return buffer_.data() + pos_; }
    size_t rest_length() const { return end_ - pos_; }
    void consume_rest() { base_ += static_cast<int64_t>(end_); pos_ = end_ = 0; }
    // Takes the first `n` (at most rest_length()) buffered bytes as read, whole lines that the
    // caller passed on as they stand.
    void skip(size_t n) { pos_ += n < end_ - pos_ ? n : end_ - pos_; }
    // Back to the start of the file. False when the seek failed.
    bool rewind();
    int fd() const { return fd_; }
    bool failed() const { return error_; }
    // Each read asks for at most `bytes` (at least 1): a reader that wants only a header
    // need not copy the start of the body too.
    void read_at_most(size_t bytes) { read_limit_ = bytes ? bytes : 1; }

  private:
    bool fill();
    int fd_;
    bool owns_;
    RawBuffer buffer_;
    size_t pos_ = 0, end_ = 0;
    int64_t base_ = 0; // file offset of buffer_[0]
    bool eof_ = false, error_ = false;
    int terminator_ = 0;
    int64_t piece_offset_ = 0;
    size_t read_limit_ = SIZE_MAX;
};

// Opens a file of the maildrop (a message, an attached file, the cache) without following a
// symbolic link in its last component, and keeps it only when what was opened is a regular
// file: a message replaced by a link after the scan is never read or written through it.
// `access` is O_RDONLY or O_RDWR. The descriptor (close-on-exec, blocking) belongs to the
// caller; -1 with errno set on failure. Never waits on a FIFO. When `st` is given it
// receives the opened file's status.
int open_maildrop_file(const char *path, int access, struct stat *st = nullptr);
// The same for `name` in the directory open as `directory_fd` (or AT_FDCWD): the scan opens
// thousands of files of one directory, and a single-component lookup is the cheaper one.
// With O_NONBLOCK in `access` the descriptor keeps it, saving a call for a file that is only
// read: reading a regular file never waits for it.
int open_maildrop_file_at(int directory_fd, const char *name, int access, struct stat *st = nullptr);
// The same, as a stdio stream for reading ("rb"). Null on failure.
FILE *fopen_maildrop_file(const char *path);
// out = directory '/' name. False (out empty) when it does not fit in `size`.
bool join_path(char *out, size_t size, const char *directory, const char *name);
// The directory for temporary files: `scratch`, else the host's (GetHostValue 9), else "/tmp".
const char *scratch_directory();
// Creates `path` exclusively (O_CREAT|O_EXCL, mode 0600) and wraps it in a FILE opened with
// `mode` ("wb" or "w+b"). Null when the name exists or creation failed; never opens an
// existing file.
FILE *create_exclusive(const char *path, const char *mode);
// True when `name` may name a file of the maildrop: not empty, no '/', '\\' or "..".
bool safe_maildrop_name(const char *name);
// True when `name` is a single file name of a directory: not empty, no '/', not "." or "..".
// Every name the directory search lists is one; unlike safe_maildrop_name this takes '\\'
// and ".." inside a name, which cannot leave a directory here.
bool maildrop_file_name(const char *name);
// True when `text` begins with `prefix`, compared without regard to case (ASCII).
bool has_prefix_nocase(const char *text, const char *prefix);
// A decimal number as atol reads it (leading blanks, sign, digits), wrapped to 32 bits;
// never overflows whatever the digits.
int64_t read_decimal(const char *text);

} // namespace cp::maildrop_detail
