/* Writing the X-VZFLAGS: header of a message: over an existing X-VZFLAGS: or placeholder
 * line when it is long enough (same bytes count), else by writing a complete copy beside the
 * message and renaming it over the message in one step (POSIX rename replaces atomically, so
 * the message never goes missing). The copy keeps the message's access and modification
 * times and mode; the status-change time cannot be set on Linux.
 * Security: message files are outside input; header lines are read 8190 characters at a
 * time, the copy is created exclusively, and a failed write leaves the message untouched.
 * The message is opened only as a regular file, never through a symbolic link; the copy is
 * made from what was opened, and the rename replaces whatever name stands in its place.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "maildrop/classify.h"
#include "maildrop/maildrop_internal.h"
#include "module/log.h"
#include "platform/baselib_files.h"

namespace cp {
namespace {

using namespace maildrop_detail;

constexpr size_t HEADER_PIECE = 8190;
constexpr size_t NEW_LINE_WIDTH = 60;

struct FoundLine {
    int64_t offset = -1; // start of the line in the file; -1 when none
    size_t length = 0;   // without the line end
    int terminator = 0;  // line-end bytes after it
};

bool pwrite_all(int fd, const char *data, size_t length, int64_t offset) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The header's last X-VZFLAGS: and X-VZ-PLACEHOLDER: lines (whole lines only: a line longer
// than one piece is never overwritten). False on a read error.
bool find_lines(LineReader &reader, FoundLine &flags, FoundLine &placeholder, bool &header_ended) {
    const char *data;
    size_t length;
    bool line_start = true;
    FoundLine *previous = nullptr; // the match on the line before, if any
    header_ended = false;
    while (reader.next(data, length, HEADER_PIECE)) {
        bool whole = line_start && reader.terminator() > 0;
        if (line_start && length == 0 && reader.terminator() > 0) {
            header_ended = true;
            break;
        }
        if (line_start) {
            // A folded header is never overwritten in place: its continuation would be left
            // behind, joined to the new text.
            if (previous && length > 0 && (data[0] == ' ' || data[0] == '\t'))
                *previous = FoundLine{};
            previous = nullptr;
        }
        if (whole) {
            FoundLine found{reader.piece_offset(), length, reader.terminator()};
            if (length >= 10 && ::strncasecmp(data, "X-VZFLAGS:", 10) == 0) {
                flags = found;
                previous = &flags;
            } else if (length >= 17 && ::strncasecmp(data, "X-VZ-PLACEHOLDER:", 17) == 0) {
                placeholder = found;
                previous = &placeholder;
            }
        }
        line_start = reader.terminator() > 0;
    }
    return !reader.failed();
}

// Copies bytes [0, end) of `from` into `to`.
bool copy_start(int from, int to, int64_t end) {
    char block[8192];
    for (int64_t at = 0; at < end;) {
        const ssize_t n = ::pread(from, block, static_cast<size_t>(std::min<int64_t>(end - at, sizeof block)), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !base::write_all(to, block, static_cast<size_t>(n)))
            return false;
        at += n;
    }
    return true;
}

// Copies the message into `fd` without its X-VZFLAGS and placeholder lines, with the new
// line (padded to 60 characters) as the last header line. The message's first line decides
// whether it can be classified at all: when the old lines open the header and the first line
// after them would make the message unclassifiable, those opening lines stay (the new last
// line overrides them). Every byte else is copied as it stands. False on any read or write
// error, or when the header has no end.
bool write_copy(LineReader &reader, int fd, const char *text) {
    if (!reader.rewind())
        return false;
    std::string out;
    out.reserve(65536);
    const char *data;
    size_t length;
    bool line_start = true, skipping = false, ended = false, kept_any = false;
    while (reader.next(data, length, HEADER_PIECE)) {
        if (line_start) {
            if (length == 0 && reader.terminator() > 0) {
                char line[NEW_LINE_WIDTH + 1];
                std::snprintf(line, sizeof line, "%-60.60s", text);
                out.append(line, NEW_LINE_WIDTH);
                out += "\r\n\r\n";
                ended = true;
                break;
            }
            // The old X-VZFLAGS: and placeholder headers leave with their continuation
            // lines; a header whose name merely begins the same way (X-VZFLAGS-Origin:) stays.
            const bool continuation = length > 0 && (data[0] == ' ' || data[0] == '\t');
            if (!continuation)
                skipping = (length >= 17 && ::strncasecmp(data, "X-VZ-PLACEHOLDER:", 17) == 0) ||
                           (length >= 10 && ::strncasecmp(data, "X-VZFLAGS:", 10) == 0);
            if (!skipping && !kept_any) {
                // Nothing is in `out` yet: everything before this line is leaving.
                kept_any = true;
                if (reader.piece_offset() > 0 && blocks_classification(data, length) &&
                    !copy_start(reader.fd(), fd, reader.piece_offset()))
                    return false;
            }
        }
        if (!skipping) {
            out.append(data, length);
            if (reader.terminator() == 2)
                out += "\r\n";
            else if (reader.terminator() == 1)
                out += '\n';
        }
        line_start = reader.terminator() > 0;
        if (out.size() >= 60000) {
            if (!base::write_all(fd, out.data(), out.size()))
                return false;
            out.clear();
        }
    }
    if (reader.failed() || !ended)
        return false;
    // The body, as it stands: what is buffered, then the rest of the file in large blocks.
    out.append(reader.rest(), reader.rest_length());
    reader.consume_rest();
    if (!base::write_all(fd, out.data(), out.size()))
        return false;
    std::vector<char> block(1 << 20);
    for (;;) {
        ssize_t n = ::read(reader.fd(), block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!base::write_all(fd, block.data(), static_cast<size_t>(n)))
            return false;
    }
}

// Creates the copy beside the message: the name with its extension replaced by ".M$$",
// or, when that exists (left by a crash), ".M<hex>$".
int create_copy(const char *path, char *copy) {
    const char *extension = pth_find_extension(path);
    if (!extension)
        return -1;
    size_t stem = static_cast<size_t>(extension - path);
    for (int attempt = 0; attempt < 10; attempt++) {
        char suffix[16];
        if (attempt == 0)
            std::snprintf(suffix, sizeof suffix, ".M$$");
        else
            std::snprintf(suffix, sizeof suffix, ".M%X$", static_cast<unsigned>(g_rand()) & 0xFFFFFu);
        if (stem + std::strlen(suffix) >= BASE_PATH_MAX)
            return -1;
        std::memcpy(copy, path, stem);
        std::snprintf(copy + stem, BASE_PATH_MAX - stem, "%s", suffix);
        int fd = ::open(copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Puts the copy in place of the message; on failure the message stays and the copy goes.
bool rename_copy(const char *copy, const char *path) {
    if (::rename(copy, path) == 0)
        return true;
    system_message(SYSLOG_FILE_ERROR, SYSLOG_LEVEL, "CorvaneP: Critical error renaming file '%s'", copy);
    ::unlink(copy);
    return false;
}

int rewrite(const char *path, LineReader &reader, const struct stat &st, const char *text, RewriteBatch *batch) {
    char copy[BASE_PATH_MAX];
    int fd = create_copy(path, copy);
    if (fd < 0)
        return 0;
    bool ok = write_copy(reader, fd, text);
    if (ok) {
        (void)::fchown(fd, st.st_uid, st.st_gid); // allowed only where it changes nothing, or as root
        (void)::fchmod(fd, st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(fd, times) != 0)
            system_message(SYSLOG_FILE_ERROR, SYSLOG_LEVEL, "CorvaneP: System error setting file time (2) for '%s'",
                           path);
    }
    if (!batch) {
        // Synced, renamed over the message, directory synced (the suite's durability rule).
        int placed = ok ? file_put_in_place(fd, copy, path, FILE_DURABLE) : 0;
        if (!ok) {
            ::close(fd);
            ::unlink(copy);
        } else if (placed == -FILE_STEP_RENAME) {
            system_message(SYSLOG_FILE_ERROR, SYSLOG_LEVEL, "CorvaneP: Critical error renaming file '%s'", copy);
        }
        // A failed sync of the directory comes after the new text is in place.
        return placed == 1 || placed == -FILE_STEP_SYNC_DIRECTORY ? 1 : 0;
    }
    // A batch syncs all its copies at once, renames each, then syncs the directory once.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(copy);
        return 0;
    }
    batch->add(copy, path);
    return 1;
}

// The directory part of a path ("." when it has none).
std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

} // namespace

int write_vzflags(const char *path, const VzFlagsRecord &record, RewriteBatch *batch) {
    struct stat st;
    int fd = open_maildrop_file(path, O_RDWR, &st);
    if (fd < 0)
        return 0;
    LineReader reader(fd, true, 65536);

    char text[96];
    int n = std::snprintf(text, sizeof text, "X-VZFLAGS: %ld %u %ld %.14s", static_cast<long>(record.vz_flags),
                          static_cast<unsigned>(record.value2), static_cast<long>(record.value3), record.name);
    size_t text_length = static_cast<size_t>(n);

    FoundLine flags, placeholder;
    bool header_ended;
    if (!find_lines(reader, flags, placeholder, header_ended))
        return 0;
    const FoundLine *chosen = nullptr;
    if (flags.offset >= 0 && flags.length >= text_length)
        chosen = &flags;
    else if (placeholder.offset >= 0 && placeholder.length >= text_length)
        chosen = &placeholder;
    if (chosen) {
        // Same length, same line end: the file keeps its size and every other byte.
        std::string line(text, text_length);
        line.resize(chosen->length, ' ');
        line.append(chosen->terminator == 2 ? "\r\n" : "\n");
        return pwrite_all(fd, line.data(), line.size(), chosen->offset) ? 1 : 0;
    }
    if (!header_ended)
        return 0; // no place for a new line: the message stays as it is
    return rewrite(path, reader, st, text, batch);
}

void RewriteBatch::add(std::string copy, std::string path) { pending_.emplace_back(std::move(copy), std::move(path)); }

std::vector<std::string> RewriteBatch::commit() {
    std::vector<std::string> failed;
    if (pending_.empty())
        return failed;
    // Every copy sits beside its message, in one maildrop: one sync covers them all.
    const std::string directory = directory_of(pending_.front().second);
    int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir_fd >= 0 && ::syncfs(dir_fd) == 0;
    for (const auto &[copy, path] : pending_) {
        if (!synced) {
            ::unlink(copy.c_str());
            failed.push_back(path);
        } else if (!rename_copy(copy.c_str(), path.c_str())) {
            failed.push_back(path);
        }
    }
    pending_.clear();
    if (dir_fd >= 0) {
        if (synced)
            (void)::fsync(dir_fd); // the renames themselves
        ::close(dir_fd);
    }
    return failed;
}

RewriteBatch::~RewriteBatch() {
    for (const auto &pending : pending_)
        ::unlink(pending.first.c_str());
}

} // namespace cp
