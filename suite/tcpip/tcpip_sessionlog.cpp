/* Per-connection session logs: "<prefix><unique>.LOG" in the configured directory while the
 * mode is not 0, with the client's lines ("C:"), the first line of each reply ("S:") and notes.
 * A log starts when the caller admits the connection (tcp_open_session_log); logs older than
 * the retention are pruned from the directory at most once an hour.
 * Security: the arguments of PASS, RPOP and AUTH and the APOP digest are masked ("PASS ****"),
 * so is the line that answers a SASL challenge ("+ ", RFC 5034),
 * message text sent through XTND XMIT is left out, and control bytes never reach the file.
 */
#include "suite/tcpip/tcpip_internal.h"
#include "platform/baselib.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace tcpip {
namespace {

constexpr size_t kMaxLoggedText = 240; // longer texts are cut; command lines end at 192 anyway
constexpr int kNameAttempts = 64;
constexpr int64_t kPruneIntervalSeconds = 3600;
constexpr int64_t kSecondsPerDay = 86400;

std::atomic<uint32_t> name_counter{0};

uint32_t next_name_number() {
    static const uint32_t seed = static_cast<uint32_t>(time(nullptr)) * 2654435761u ^ static_cast<uint32_t>(getpid());
    return (seed + name_counter.fetch_add(1)) & 0xFFFFFF;
}

std::string_view without_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of `text` from `pos`, which moves past it.
std::string_view next_word(std::string_view text, size_t &pos) {
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    size_t start = pos;
    while (pos < text.size() && !is_blank(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

bool equals_word(std::string_view word, const char *name) {
    size_t n = std::strlen(name);
    return word.size() == n && strncasecmp(word.data(), name, n) == 0;
}

bool rest_is_empty(std::string_view text, size_t pos) {
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    return pos >= text.size();
}

// The text of a client line as it may be logged, into `out` (at least kMaxLoggedText + 8
// bytes): the first `keep` words, then "****" for whatever secret follows them.
size_t masked(std::string_view line, int keep, char *out) {
    size_t pos = 0;
    size_t used = 0;
    for (int i = 0; i < keep; ++i) {
        std::string_view word = next_word(line, pos);
        if (word.empty() || used + 1 >= kMaxLoggedText)
            break;
        if (used > 0)
            out[used++] = ' ';
        size_t n = word.size() < kMaxLoggedText - used ? word.size() : kMaxLoggedText - used;
        std::memcpy(out + used, word.data(), n);
        used += n;
    }
    if (!rest_is_empty(line, pos)) {
        std::memcpy(out + used, " ****", 5);
        used += 5;
    }
    return used;
}

// "<prefix>", six upper-case hexadecimal digits, ".LOG": a name this library gives its logs.
bool is_log_name(const char *name, const std::string &prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
        return false;
    const char *p = name + prefix.size();
    for (int i = 0; i < 6; ++i, ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')))
            return false;
    return std::strcmp(p, ".LOG") == 0;
}

} // namespace

SessionLog::~SessionLog() { close(); }

// Removes this library's logs (by their names; regular files only, never through a link)
// last changed more than the retention ago. One thread at a time prunes, once an hour.
void SessionLog::prune(InstanceState &state, const std::string &directory, const std::string &prefix) {
    const int days = state.log_keep_days.load();
    if (days <= 0)
        return;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t due = state.next_prune.load();
    if (now < due || !state.next_prune.compare_exchange_strong(due, now + kPruneIntervalSeconds))
        return;
    const int64_t oldest = now - static_cast<int64_t>(days) * kSecondsPerDay;
    DIR *dir = ::opendir(directory.c_str());
    if (!dir)
        return;
    const int dir_fd = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        if (!is_log_name(e->d_name, prefix))
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (static_cast<int64_t>(st.st_mtime) < oldest)
            (void)::unlinkat(dir_fd, e->d_name, 0);
    }
    ::closedir(dir);
}

void SessionLog::open_for(InstanceState &state) {
    close();
    if (state.log_mode.load() == 0)
        return;
    try {
        open_file(state);
    } catch (...) {
        close(); // out of memory: the session runs without a log
    }
}

void SessionLog::open_file(InstanceState &state) {
    std::string directory, prefix;
    {
        std::lock_guard lock(state.mutex);
        directory = state.log_dir;
        prefix = state.log_prefix;
    }
    if (directory.empty())
        return;
    directory = suite_path(directory); // the suite's base directory, or this host's local one
    if (directory.empty())
        return;
    if (directory.back() != '/')
        directory += '/';
    prune(state, directory, prefix); // first: a directory filled with old logs gets room
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char unique[16];
        std::snprintf(unique, sizeof unique, "%06X", next_name_number());
        std::string path = directory + prefix + unique + ".LOG";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fd_ = fd;
            reply_logged_ = false;
            in_submission_ = false;
            mid_line_ = false;
            sasl_response_ = false;
            return;
        }
        if (errno != EEXIST)
            return; // no directory or no permission: the session runs without a log
    }
}

void SessionLog::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void SessionLog::write_entry(char direction, const char *text, size_t length) {
    if (fd_ < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);

    char line[kMaxLoggedText + 32];
    int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d %c%s", utc.tm_hour, utc.tm_min, utc.tm_sec,
                          direction, direction == '*' ? " " : ": ");
    size_t used = n > 0 ? static_cast<size_t>(n) : 0;
    size_t shown = length < kMaxLoggedText ? length : kMaxLoggedText;
    for (size_t i = 0; i < shown; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        line[used++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    if (shown < length) {
        std::memcpy(line + used, "...", 3);
        used += 3;
    }
    line[used++] = '\n';

    const char *p = line;
    while (used > 0) {
        ssize_t w = ::write(fd_, p, used);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            close(); // a full disk ends the log, never the session
            return;
        }
        p += w;
        used -= static_cast<size_t>(w);
    }
}

void SessionLog::received(const char *data, size_t length) {
    if (fd_ < 0)
        return;
    reply_logged_ = false;
    // The rest of a line longer than the caller's buffer is no command of its own: it may
    // be the tail of a secret, so it is never logged.
    bool continuation = mid_line_;
    mid_line_ = length == 0 || data[length - 1] != '\n';
    if (continuation)
        return;
    std::string_view line = without_line_end(std::string_view(data, length));
    if (sasl_response_) { // the answer to a challenge: all of it is the secret
        sasl_response_ = false;
        write_entry('C', "****", 4);
        return;
    }
    if (in_submission_) {
        if (line == ".") {
            in_submission_ = false;
            write_entry('C', ".", 1);
        }
        return;
    }
    size_t pos = 0;
    std::string_view command = next_word(line, pos);
    char text[kMaxLoggedText + 8];
    if (equals_word(command, "PASS") || equals_word(command, "RPOP")) {
        write_entry('C', text, masked(line, 1, text));
    } else if (equals_word(command, "APOP") || equals_word(command, "AUTH")) {
        write_entry('C', text, masked(line, 2, text));
    } else {
        if (equals_word(command, "XTND") && equals_word(next_word(line, pos), "XMIT"))
            in_submission_ = true;
        write_entry('C', line.data(), line.size());
    }
}

void SessionLog::sent(const char *data, size_t length) {
    if (fd_ < 0 || length == 0)
        return;
    std::string_view text(data, length);
    if (in_submission_ && text.substr(0, 4) == "-ERR")
        in_submission_ = false; // the message was refused before any of it was sent
    if (reply_logged_)
        return;
    reply_logged_ = true;
    sasl_response_ = text.substr(0, 2) == "+ " || text.substr(0, 3) == "+\r\n";
    size_t lf = text.find('\n');
    std::string_view first = without_line_end(lf == std::string_view::npos ? text : text.substr(0, lf + 1));
    write_entry('S', first.data(), first.size());
}

void SessionLog::note(const char *text, size_t length) {
    std::string_view line = without_line_end(std::string_view(text, length));
    write_entry('*', line.data(), line.size());
}

} // namespace tcpip

extern "C" int tcp_open_session_log(TcpConn *conn) {
    if (conn == nullptr || !conn->connected)
        return 0;
    conn->log.open_for(*conn->state);
    return conn->log.is_open() ? 1 : 0;
}

extern "C" int tcp_debug_fprintf(TcpConn *conn, const char *format, ...) {
    if (conn == nullptr || format == nullptr)
        return 0;
    if (!conn->log.is_open())
        return 1;
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return 0;
    size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    conn->log.note(text, length);
    return conn->log.is_open() ? 1 : 0;
}
