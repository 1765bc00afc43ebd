/* Fuzz target: whole POP3 sessions. session_thread runs on a scripted connection whose
 * received lines are the input, against the fake host and a fresh maildrop of three
 * messages (one naming an attached file), so the command loop's line split, every command
 * handler in both states, the scan, transmission and the update at QUIT all see fuzzed
 * command lines.
 *
 * Input: the client's bytes; each call to tcp_gets returns the next line (LF included, in
 * pieces of the requested size), and the end of the input closes the connection. The user
 * jsmith has the password "secret". Checks: the greeting comes first, the session closes its
 * connection and gives back its slot, no file outside the maildrop goes, and no temporary
 * file stays behind in the scratch directory or the maildrop.
 * Security: every received byte is the client's.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "admission/blacklist.h"
#include "module/module_state.h"
#include "platform/tcpip.h"
#include "record/session.h"
#include "session/session_thread.h"

namespace {

constexpr const char *kTarget = "fuzz_session";
constexpr size_t kWireLimit = 1 << 20; // what the client would read; the rest is counted
const std::set<std::string> kMaildropFiles = {"00000001.CNM", "00000002.CNM", "00000003.CNM", "REPORT.TXT",
                                              "CORVANEP.CAC"};
using cp::fuzz::check;

// The scripted connection: what the client sends, and what it would receive.
struct Script {
    std::string_view input;
    std::string wire;
    size_t wire_bytes = 0;
    std::string buffered;
    bool closed = false;
} g_script;

TcpConn *script_handle() { return reinterpret_cast<TcpConn *>(&g_script); }

bool is_script(TcpConn *conn) {
    check(conn == script_handle(), kTarget, "a connection call on a handle that is not the session's");
    return !g_script.closed;
}

void sent(std::string_view bytes) {
    g_script.wire_bytes += bytes.size();
    if (g_script.wire.size() < kWireLimit)
        g_script.wire.append(bytes.substr(0, kWireLimit - g_script.wire.size()));
}

int write_bytes(int flag, TcpConn *conn, const char *data, size_t length) {
    if (!is_script(conn))
        return 0;
    g_script.buffered.append(data, length);
    if (flag == 0) {
        sent(g_script.buffered);
        g_script.buffered.clear();
    }
    return length > 0 ? static_cast<int>(std::min(length, size_t{INT32_MAX})) : 1;
}

} // namespace

// The connection calls of the session and the maildrop, served from the script. Defined in
// this program, they take precedence over libtcpip.so.
extern "C" {

int tcp_gets(TcpConn *conn, char *buffer, int max) {
    if (!is_script(conn) || max < 1 || g_script.input.empty())
        return 0;
    const size_t end = g_script.input.find('\n');
    if (end == std::string_view::npos) {
        g_script.input = {}; // a last line without its end is discarded
        return 0;
    }
    const size_t n = std::min(end + 1, static_cast<size_t>(max));
    std::memcpy(buffer, g_script.input.data(), n);
    buffer[n] = '\0';
    g_script.input.remove_prefix(n);
    return static_cast<int>(n);
}
int tcp_puts(TcpConn *conn, const char *text) { return write_bytes(0, conn, text, std::strlen(text)); }
int tcp_bputs(int flag, TcpConn *conn, const char *text) { return write_bytes(flag, conn, text, std::strlen(text)); }
int tcp_bwrite(int flag, TcpConn *conn, const char *data, int length) {
    return length < 0 ? -1 : write_bytes(flag, conn, data, static_cast<size_t>(length));
}
int tcp_bwrite_file(int flag, TcpConn *conn, const char *data, int length, int, int64_t) {
    return length < 0 ? -1 : write_bytes(flag, conn, data, static_cast<size_t>(length));
}
int tcp_printf(TcpConn *conn, const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return write_bytes(0, conn, text, std::strlen(text));
}
int tcp_bprintf(int flag, TcpConn *conn, const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return write_bytes(flag, conn, text, std::strlen(text));
}
int tcp_flush(TcpConn *conn) {
    if (!is_script(conn))
        return 0;
    sent(g_script.buffered);
    g_script.buffered.clear();
    return 1;
}
int tcp_flush_input(TcpConn *conn) {
    if (is_script(conn))
        g_script.input = {};
    return 1;
}
int tcp_starttls(TcpConn *conn, const char *, int, int) {
    (void)is_script(conn);
    return 0; // a failed handshake: the session can only close the connection
}
int tcp_is_secure(TcpConn *conn) {
    (void)is_script(conn);
    return 0;
}
int tcp_open_session_log(TcpConn *conn) {
    (void)is_script(conn);
    return 0;
}
int tcp_debug_fprintf(TcpConn *conn, const char *, ...) {
    (void)is_script(conn);
    return 1;
}
// The script's client is gone once its input is used up: it dropped the connection.
int tcp_end_cause(TcpConn *conn) {
    (void)is_script(conn);
    return g_script.input.empty() ? TCP_END_DROPPED : TCP_END_NONE;
}
void tcp_close_connection(TcpConn *conn) {
    if (is_script(conn)) {
        sent(g_script.buffered);
        g_script.buffered.clear();
        g_script.closed = true;
    }
}

} // extern "C"

namespace {

void fresh_maildrop(const std::string &drop) {
    std::error_code ignored;
    std::filesystem::remove_all(drop, ignored);
    std::filesystem::create_directories(drop);
    cp::fuzz::write_base_file("MAIL/jsmith/00000001.CNM",
                              "From: Mary <mary@example.org>\r\nTo: jsmith@example.org\r\nSubject: hello\r\n"
                              "Date: Tue, 22 Dec 2026 16:41:30 +0100\r\n\r\nline one\r\n.leading dot\r\nline three\r\n");
    cp::fuzz::write_base_file("MAIL/jsmith/00000002.CNM",
                              "From: bob@example.net\r\nSubject: report\r\nX-FILE: REPORT.TXT\r\n"
                              "Priority: urgent\r\n\r\nsee the attached file\r\n");
    cp::fuzz::write_base_file("MAIL/jsmith/REPORT.TXT", "quarterly figures\r\n");
    cp::fuzz::write_base_file("MAIL/jsmith/00000003.CNM",
                              "From: =?UTF-8?B?SsO2cmc=?= <joerg@example.de>\r\nX-VZFLAGS: 128 0 0\r\n"
                              "Subject: already read\r\n\r\nold news\r\n");
}

// The names in a directory.
std::set<std::string> names_in(const std::string &directory) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto &item : std::filesystem::directory_iterator(directory, ignored))
        names.insert(item.path().filename().string());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::InputScope scope;
    cp::abuse_lists_reset();
    // A failed login is answered at once: the pause before the answer only waits, and an input
    // of a few failures would otherwise run past the time-out of a fuzzing run.
    cp::settings().login_failure_delay = 0;
    cp::test::FakeHost &host = scope.host();
    host.passwords["jsmith"] = "secret";
    const std::string drop = cp::fuzz::base_path("MAIL/jsmith");
    host.mail_directories["jsmith"] = drop;
    host.local_users["jsmith"] = "jsmith";
    cp::module().host = host.table;
    fresh_maildrop(drop);
    cp::fuzz::write_base_file("SENTINEL.CNM", "not in the maildrop\r\n");

    const std::set<std::string> base_before = names_in(cp::fuzz::base_dir());

    g_script = Script{};
    g_script.input = cp::fuzz::as_text(data, size);

    cp::PopSession *s = cp::session_create();
    check(s != nullptr, kTarget, "no session record");
    s->conn = script_handle();
    s->console_item = 0x1234;
    s->start_time = std::time(nullptr);
    session_set_peer(s, "10.1.2.3");
    cp::module().active_sessions = 1; // the listener's slot, given back at the end
    cp::session_thread(s);            // releases the session

    check(g_script.closed, kTarget, "the session did not close its connection");
    check(cp::module().active_sessions == 0, kTarget, "the session did not give back its slot");
    check(std::filesystem::exists(cp::fuzz::base_path("SENTINEL.CNM")), kTarget,
          "a file outside the maildrop was removed");
    if (std::getenv("CORVANE_FUZZ_DUMP")) // the client's view, for writing seed inputs
        std::fwrite(g_script.wire.data(), 1, g_script.wire.size(), stderr);
    check(g_script.wire.rfind("+OK", 0) == 0, kTarget, "the session does not begin with its greeting");
    // Nothing is left behind: no temporary file in the base (scratch) directory, and in the
    // maildrop nothing but its own files and the cache.
    check(names_in(cp::fuzz::base_dir()) == base_before, kTarget, "a file was left in the scratch directory");
    for (const std::string &name : names_in(drop))
        check(kMaildropFiles.count(name) == 1, kTarget, "a file was left in the maildrop");
    return 0;
}
