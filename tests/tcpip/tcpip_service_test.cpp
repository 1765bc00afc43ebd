// The host's view of the library: listener and certificate notes with the system's reasons,
// a certificate loaded ahead and kept while its file turns unusable, and live connections
// ended from another thread.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcpip_service.h"
#include "tests/tcpip/tcpip_tls_support.h"

namespace {

using namespace tcpip_test;

// The strings are copies, so a note can be examined after the handler has returned.
struct Noted {
    int kind;
    int port;
    std::string address, path, reason;
};

// Guards g_notes, because the library may call the handler on another thread, such as the one
// running a handshake, while the test collects notes.
std::mutex g_mutex;
std::vector<Noted> g_notes;

// A plain function without context, hence the global list it appends to. Notes keep the order in
// which the handler received them.
void record(const TcpNote *n) {
    std::lock_guard lock(g_mutex);
    g_notes.push_back({n->kind, n->port, n->address, n->path, n->reason});
}

// Collects the notes for one test.
struct Notes {
    // The list is emptied before the handler is set, so notes left by an earlier test do not count
    // in this one.
    Notes() {
        g_notes.clear();
        tcp_set_note_handler(record);
    }
    // Tests declare Notes after Instance, so this runs first and the handler is gone before the
    // instance is torn down.
    ~Notes() { tcp_set_note_handler(nullptr); }
    // Returns the notes and leaves the list empty, so each call covers only what happened since
    // the previous one.
    std::vector<Noted> take() {
        std::lock_guard lock(g_mutex);
        return std::exchange(g_notes, {});
    }
};

// The expected sequence is one LISTENING note, one LISTEN_FAILED for each bad attempt in order,
// then one LISTEN_ROUND from the first poll.
TEST(TcpNotes, ListenersWithReasonsAndTheEndOfARound) {
    Instance instance;
    Notes notes;
    TcpListener *open = nullptr;
    // Port 0 lets the system pick a free port; it is read back below so that the first case can
    // collide with it.
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &open), 1);
    const int port = tcp_listener_port(open);
    struct Case {
        const char *what;
        int port;
        const char *iface;
        // Compared in full. The first two are the system's own error texts, the other two come
        // from the library's checks of its arguments.
        const char *reason;
    } cases[] = {
        {"port in use", port, "127.0.0.1", "Address already in use"},
        {"address the machine lacks", 0, "192.0.2.1", "Cannot assign requested address"},
        {"not an address", 0, "localhost", "not an IPv4 or IPv6 address"},
        {"not a port", 70000, nullptr, "not a port number"},
    };
    for (const Case &c : cases) {
        TcpListener *l = nullptr;
        EXPECT_EQ(tcp_listen(c.port, 0, c.iface, &l), 0) << c.what;
    }
    // No client is waiting, so the poll answers 0. It is this first poll after the listen calls
    // that produces the round note.
    EXPECT_EQ(tcp_check_for_connection(open, 0), 0);
    std::vector<Noted> got = notes.take();
    // One success, four failures and the round: six notes. This must hold before the indexing
    // below.
    ASSERT_EQ(got.size(), 1 + std::size(cases) + 1);
    EXPECT_EQ(got[0].kind, TCP_NOTE_LISTENING);
    // Shifted by one because the successful listener's note comes first.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i + 1].kind, TCP_NOTE_LISTEN_FAILED) << cases[i].what;
        EXPECT_EQ(got[i + 1].reason, cases[i].reason) << cases[i].what;
        // A null interface is noted as an empty address.
        EXPECT_EQ(got[i + 1].address, cases[i].iface ? cases[i].iface : "") << cases[i].what;
    }
    EXPECT_EQ(got.back().kind, TCP_NOTE_LISTEN_ROUND);
    // The round is noted once, not at every poll.
    EXPECT_EQ(tcp_check_for_connection(open, 0), 0);
    EXPECT_TRUE(notes.take().empty());
    tcp_stop_listening(open);
    // at() throws if no note arrived, which fails the test instead of reading outside the vector.
    EXPECT_EQ(notes.take().at(0).kind, TCP_NOTE_LISTEN_CLOSED);
}

TEST(TcpCertificate, LoadedAheadAndKeptWhenTheFileTurnsUnusable) {
    Instance instance;
    Notes notes;
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and the
    // paths are built only after the call.
    char dir_template[] = "/tmp/tcpip-cert-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, pem = dir + "/server.pem", keyless = dir + "/keyless.pem";
    ASSERT_TRUE(write_test_cert(pem, "localhost"));
    // The last argument leaves the private key out of the file.
    ASSERT_TRUE(write_test_cert(keyless, "localhost", false));

    char reason[256];
    struct Case {
        std::string path;
        // Only the beginning is compared, since the detail after "no private key: " is not fixed
        // by this test.
        const char *reason_starts;
    } failures[] = {
        {dir + "/missing.pem", "No such file or directory"},
        {keyless, "no private key: "},
        {"", "no certificate file is set"},
    };
    for (const Case &c : failures) {
        EXPECT_EQ(tcp_load_certificate(c.path.c_str(), reason, sizeof reason), 0) << c.path;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(std::string(reason).rfind(c.reason_starts, 0), 0u) << c.path << ": " << reason;
    }
    EXPECT_EQ(tcp_load_certificate(pem.c_str(), reason, sizeof reason), 1) << reason;
    // The failed loads above may have left notes too, so only the last one is checked.
    std::vector<Noted> got = notes.take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, TCP_NOTE_CERT_LOADED);

    // Half a renewal: the new content is unusable, the loaded copy still serves handshakes.
    FILE *f = std::fopen(pem.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("half a renewal\n", f);
    std::fclose(f);
    // The answer is 0 even though handshakes still work: it speaks of the file, and the end of the
    // reason tells that the older copy remains.
    EXPECT_EQ(tcp_load_certificate(pem.c_str(), reason, sizeof reason), 0);
    EXPECT_NE(std::string(reason).find("(the loaded copy stays in use)"), std::string::npos) << reason;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    TlsClient client;
    // Both sides of a handshake wait for each other, so the server's half needs its own thread. It
    // is given the path of the file that is now unusable.
    std::thread server([&] { EXPECT_EQ(tcp_starttls(pair.conn, pem.c_str(), 0, TCP_TLS_DIRECT), 1); });
    EXPECT_TRUE(client.handshake(pair.client));
    // Joined before the notes are taken, so whatever the handshake noted is included.
    server.join();
    got.clear();
    for (const Noted &n : notes.take()) // the pair's listener is noted too
        if (n.kind == TCP_NOTE_CERT_FAILED || n.kind == TCP_NOTE_CERT_LOADED)
            got.push_back(n);
    // The failed load and the handshake after it together give a single note.
    ASSERT_EQ(got.size(), 1u) << "the failure is noted once, not at every handshake";
    EXPECT_EQ(got[0].kind, TCP_NOTE_CERT_FAILED);
    EXPECT_EQ(got[0].path, pem);
    std::system(("rm -rf " + dir).c_str());
}

// A check reads the file as a handshake would and says why it cannot be used, but loads
// nothing for handshakes and notes nothing.
TEST(TcpCertificate, CheckedWithoutLoadingIt) {
    Instance instance;
    Notes notes;
    char dir_template[] = "/tmp/tcpip-check-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, good = dir + "/good.pem", other = dir + "/other.pem",
                      keyless = dir + "/keyless.pem", mismatch = dir + "/mismatch.pem", old = dir + "/old.pem",
                      garbage = dir + "/garbage.pem";
    ASSERT_TRUE(write_test_cert(good, "localhost"));
    ASSERT_TRUE(write_test_cert(other, "localhost"));
    ASSERT_TRUE(write_test_cert(keyless, "localhost", false));
    // The offset of -86400 seconds puts the end of validity one day in the past; the other
    // certificates end one day ahead.
    ASSERT_TRUE(write_test_cert(old, "localhost", true, -86400));
    // The certificate of one file followed by the key of another.
    std::string key_of_other;
    {
        FILE *f = std::fopen(other.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[512];
        // Set at the first line that carries the key's marker and never cleared, so the key's body
        // and its closing line are collected along with the opening one. The certificate before it
        // is left out.
        bool in_key = false;
        while (std::fgets(line, sizeof line, f)) {
            in_key = in_key || std::strstr(line, "PRIVATE KEY-----") != nullptr;
            if (in_key)
                key_of_other += line;
        }
        std::fclose(f);
    }
    // keyless holds only a certificate, so appending the other file's key gives two valid halves
    // that do not belong together.
    ASSERT_TRUE(std::system(("cp " + keyless + " " + mismatch).c_str()) == 0);
    FILE *f = std::fopen(mismatch.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs(key_of_other.c_str(), f);
    std::fclose(f);
    f = std::fopen(garbage.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a certificate\n", f);
    std::fclose(f);

    // Taken after the files were written, so the expected end of validity can differ by the
    // seconds spent; the check below allows 120.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        std::string path;
        int verdict;
        // An empty prefix matches whatever text is returned, so the usable cases rest on the
        // verdict and the date.
        const char *reason_starts;
    } cases[] = {
        {good, TCP_CERT_USABLE, ""},
        {old, TCP_CERT_USABLE, ""}, // expired, yet it loads: the caller judges the date
        {dir + "/missing.pem", TCP_CERT_UNREADABLE, "No such file or directory"},
        {"", TCP_CERT_UNREADABLE, "no certificate file is set"},
        {garbage, TCP_CERT_NO_CERTIFICATE, "no certificate: "},
        {keyless, TCP_CERT_NO_KEY, "no private key: "},
        {mismatch, TCP_CERT_KEY_MISMATCH, "the private key does not match the certificate"},
    };
    for (const Case &c : cases) {
        // Both outputs start with values no failing case expects, so a call that left them
        // untouched would be caught.
        char reason[256] = "x";
        int64_t not_after = -1;
        EXPECT_EQ(tcp_check_certificate(c.path.c_str(), &not_after, reason, sizeof reason), c.verdict) << c.path;
        EXPECT_EQ(std::string(reason).rfind(c.reason_starts, 0), 0u) << c.path << ": got " << reason;
        if (c.verdict == TCP_CERT_USABLE && c.path == good)
            EXPECT_NEAR(static_cast<double>(not_after), static_cast<double>(now + 86400), 120.0);
        if (c.path == old)
            EXPECT_LT(not_after, now);
        // Without a usable certificate the date is reset to 0, also for the mismatch, whose
        // certificate has a date of its own.
        if (c.verdict != TCP_CERT_USABLE)
            EXPECT_EQ(not_after, 0) << c.path;
    }
    EXPECT_TRUE(notes.take().empty()) << "a check notes nothing";
    std::system(("rm -rf " + dir).c_str());
}

// After a failure is noted, the loaded file in use again ends it: the host's record of what is
// not served must not keep the failure.
TEST(TcpCertificate, TheFileInUseAgainEndsANotedFailure) {
    Instance instance;
    Notes notes;
    char dir_template[] = "/tmp/tcpip-again-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, pem = dir + "/server.pem", missing = dir + "/missing.pem";
    ASSERT_TRUE(write_test_cert(pem, "localhost"));
    char reason[256];
    ASSERT_EQ(tcp_load_certificate(pem.c_str(), reason, sizeof reason), 1) << reason;
    // Another path fails here, while the copy loaded from pem is unaffected.
    EXPECT_EQ(tcp_load_certificate(missing.c_str(), reason, sizeof reason), 0);
    EXPECT_EQ(tcp_load_certificate(pem.c_str(), reason, sizeof reason), 1) << reason;
    std::vector<Noted> got = notes.take();
    // The second load of pem is noted only because a failure came between; the repeat further
    // down, with none, adds nothing.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, TCP_NOTE_CERT_LOADED);
    EXPECT_EQ(got[1].kind, TCP_NOTE_CERT_FAILED);
    EXPECT_EQ(got[2].kind, TCP_NOTE_CERT_LOADED);
    EXPECT_EQ(got[2].path, pem);
    // In use without a failure in between: nothing more is noted.
    EXPECT_EQ(tcp_load_certificate(pem.c_str(), reason, sizeof reason), 1) << reason;
    EXPECT_TRUE(notes.take().empty());
    std::system(("rm -rf " + dir).c_str());
}

TEST(TcpRegistry, AbortEndsTheOwnersReadAndIdsAreNotReused) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    char peer[32];
    // Pair has just connected, so the newest accepted connection is its server side.
    const uint64_t id = tcp_last_accepted(peer, sizeof peer);
    EXPECT_NE(id, 0u);
    EXPECT_STREQ(peer, "127.0.0.1");
    // A lower bound, as the count is not tied to this pair alone.
    EXPECT_GE(tcp_live_connections(), 1);

    // The owner blocks in a read; another thread ends the connection.
    int got = 1;
    // got starts at 1, a value the final check rejects, so the test passes only if the read itself
    // returned 0 or less.
    std::thread owner([&] {
        char line[64];
        got = tcp_gets(pair.conn, line, sizeof line - 1);
    });
    // Gives the owner time to block in the read, so that the abort has to wake it.
    usleep(50 * 1000);
    EXPECT_EQ(tcp_abort_connection(id), 1);
    // The join also makes got readable here without a lock.
    owner.join();
    EXPECT_LE(got, 0) << "the read must fail once the connection is shut down";
    // Aborting only shuts the connection down; its owner still has to close it, and only then does
    // the id stop being found.
    pair.close_server();
    EXPECT_EQ(tcp_abort_connection(id), 0) << "a closed connection is no longer listed";

    Pair next(instance.tcp);
    ASSERT_TRUE(next.ok());
    // A later connection gets a larger id, so a stale id cannot hit it. A null buffer of size 0
    // skips the peer's text.
    EXPECT_GT(tcp_last_accepted(nullptr, 0), id);
}

// kick answers once the owner has closed the connection (and so ended its session), not when
// the shutdown was merely sent.
TEST(TcpRegistry, WaitForCloseReturnsOnlyOnceTheOwnerClosed) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    const uint64_t id = tcp_last_accepted(nullptr, 0);
    // A time-out of 0 asks for the present state without waiting.
    EXPECT_EQ(tcp_wait_connection_closed(id, 0), 0) << "a live connection is not closed";

    std::atomic<bool> closed{false};
    std::thread owner([&] {
        char line[64];
        (void)tcp_gets(pair.conn, line, sizeof line - 1);
        // Set before the close: once the wait reports the connection closed, the flag must already
        // be true. The other order would let the wait return in between.
        closed = true;
        pair.close_server();
    });
    // No pause is needed first: the owner's read ends whether the shutdown comes before or during
    // it.
    EXPECT_EQ(tcp_abort_connection(id), 1);
    // The minute is only an upper limit for a slow machine; the wait ends as soon as the owner has
    // closed.
    EXPECT_EQ(tcp_wait_connection_closed(id, 60 * 1000), 1);
    EXPECT_TRUE(closed) << "the wait ended before the owner closed the connection";
    owner.join();
    EXPECT_EQ(tcp_wait_connection_closed(id, 0), 1) << "a closed connection stays closed";
}

} // namespace
