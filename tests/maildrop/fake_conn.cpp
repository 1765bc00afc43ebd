// The maildrop tests' connection: the TCP library's write and line-read calls, defined in
// the test program so that the module's calls land here and are recorded.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "tests/maildrop/maildrop_fixture.h"

using cp::test::FakeConn;

namespace {
// The module sees only an opaque TcpConn pointer, while SetUp stored a FakeConn behind it. A null
// pointer stays null, and the callers check for it.
FakeConn *fake(TcpConn *conn) { return reinterpret_cast<FakeConn *>(conn); }

// All write calls end here, so the sent bytes and the flags stay in call order, one flag per
// accepted write. A result of 0 means the write failed.
int record(TcpConn *conn, int flag, const char *data, int length) {
    FakeConn *c = fake(conn);
    if (!c)
        return 0;
    // A negative limit means no failure. A write that would pass the limit is refused whole and
    // leaves no trace: with a limit of 10 and 8 bytes sent, 3 more fail but 2 still go through.
    if (c->fail_after_bytes >= 0 && static_cast<long>(c->sent.size()) + length > c->fail_after_bytes)
        return 0;
    c->sent.append(data, static_cast<size_t>(length));
    c->flags.push_back(flag);
    // An empty write or a flush succeeds with no bytes, so it returns 1 to stay apart from the 0
    // of a failure.
    return length > 0 ? length : 1;
}
} // namespace

extern "C" {
int tcp_bputs(int flag, TcpConn *conn, const char *text) {
    return record(conn, flag, text, static_cast<int>(std::strlen(text)));
}
int tcp_bwrite(int flag, TcpConn *conn, const char *data, int length) { return record(conn, flag, data, length); }
// Records the bytes, and whether the file holds them at the offset given.
int tcp_bwrite_file(int flag, TcpConn *conn, const char *data, int length, int fd, int64_t offset) {
    // The check runs before record(), so a write that is then refused is counted here too. pread
    // leaves the descriptor's own position alone, and a short read counts as a mismatch.
    if (FakeConn *c = fake(conn); c && length >= 0) {
        c->file_writes++;
        std::string stored(static_cast<size_t>(length), '\0');
        if (::pread(fd, stored.data(), stored.size(), offset) != length || stored.compare(0, stored.size(), data, static_cast<size_t>(length)) != 0)
            c->file_mismatches++;
    }
    return record(conn, flag, data, length);
}
// Leaves a flag of 0 and no bytes, so flag0_writes() counts flushes as well.
int tcp_flush(TcpConn *conn) { return record(conn, 0, "", 0); }
int tcp_gets(TcpConn *conn, char *buffer, int max) {
    FakeConn *c = fake(conn);
    if (!c || c->input.empty())
        return 0;
    std::string line = c->input.front();
    c->input.pop_front();
    // Puts the part that does not fit back at the front for the next call: "abcdef" with max 4
    // gives "abcd", then "ef".
    if (static_cast<int>(line.size()) > max) {
        c->input.push_front(line.substr(static_cast<size_t>(max)));
        line.resize(static_cast<size_t>(max));
    }
    std::memcpy(buffer, line.data(), line.size());
    // The terminator comes after up to max bytes, so the buffer needs room for max + 1.
    buffer[line.size()] = '\0';
    return static_cast<int>(line.size());
}
}

namespace cp::test {

int FakeConn::flag0_writes() const {
    int n = 0;
    for (int f : flags)
        n += f == 0;
    return n;
}

TempDir::TempDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a literal.
    char templ[] = "/tmp/cp_maildrop_XXXXXX";
    path = ::mkdtemp(templ);
}

TempDir::~TempDir() {
    // Removes plain files only, one level deep; a subdirectory would stay and keep rmdir from
    // succeeding.
    if (DIR *d = ::opendir(path.c_str())) {
        while (dirent *e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                ::unlink((path + "/" + e->d_name).c_str());
        }
        ::closedir(d);
    }
    ::chmod(path.c_str(), 0700);
    ::rmdir(path.c_str());
}

void TempDir::write(const std::string &name, const std::string &content) const {
    FILE *f = std::fopen(file(name).c_str(), "wb");
    // A fatal assertion returns from this function only, so the calling test goes on after the
    // failure.
    ASSERT_NE(f, nullptr) << name;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

std::string TempDir::read(const std::string &name) const {
    std::string out;
    FILE *f = std::fopen(file(name).c_str(), "rb");
    // Differs from the empty string an empty file gives, so a comparison shows which of the two
    // happened.
    if (!f)
        return "<missing>";
    char b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0)
        out.append(b, n);
    std::fclose(f);
    return out;
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    if (DIR *d = ::opendir(path.c_str())) {
        while (dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                out.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order; sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

bool TempDir::exists(const std::string &name) const { return ::access(file(name).c_str(), F_OK) == 0; }

std::string crlf(const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &l : lines)
        out += l + "\r\n";
    return out;
}

void MaildropTest::SetUp() {
    settings_reset();
    // One base directory (holding no POP3.PRO) for the whole run: the library keeps it.
    static TempDir base;
    // The static initialiser runs the call once, however many tests pass through SetUp; the comma
    // makes its value true.
    static bool base_set = (pth_set_base(base.path.c_str()), true);
    (void)base_set;
    host.scratch_dir = scratch.path;
    host.mail_directories["u"] = drop.path;
    s = session_create();
    ASSERT_NE(s, nullptr);
    s->conn = conn.conn();
    // Must match the key in mail_directories above, which ties this user to the drop directory.
    std::snprintf(s->username(), 256, "u");
    s->profile_flags() = PROFILE_SHOW_READ | PROFILE_MARK_READ;
    // Puts the session straight into the transaction state, so the tests can scan and use the
    // maildrop without logging in first.
    s->set_state(STATE_TRANSACTION);
}

void MaildropTest::TearDown() { session_release(s); }

int MaildropTest::scan() { return maildrop_scan(*s); }

// Reads the list that messages points to, while all() reads all_messages. A bad index is reported
// as a failure and yields a shared dummy entry, so the test can go on without following a null
// pointer.
MessageEntry &MaildropTest::visible(int index) {
    auto *e = static_cast<MessageEntry *>(list_item(s->messages, index));
    EXPECT_NE(e, nullptr);
    static MessageEntry none{};
    return e ? *e : none;
}

MessageEntry &MaildropTest::all(int index) {
    auto *e = static_cast<MessageEntry *>(list_item(&s->all_messages, index));
    EXPECT_NE(e, nullptr);
    static MessageEntry none{};
    return e ? *e : none;
}

} // namespace cp::test
