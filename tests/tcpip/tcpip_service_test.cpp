// The host's view of the library: listener and certificate notes with the system's reasons,
// a certificate loaded ahead and kept while its file turns unusable, and live connections
// ended from another thread.
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcpip_service.h"
#include "tests/tcpip/tcpip_tls_support.h"

namespace {

using namespace tcpip_test;

// The strings are held by value, so a note can be examined after the handler that received it has
// returned.
struct Noted {
    int kind;
    int port;
    std::string address, path, reason;
};

// Guards g_notes, because a note may arrive on another thread than the test's, such as the server
// thread that runs a handshake. Both are globals because the handler is a plain function that
// receives nothing but the note.
std::mutex g_mutex;
std::vector<Noted> g_notes;

void record(const TcpNote *n) {
    std::lock_guard lock(g_mutex);
    g_notes.push_back({n->kind, n->port, n->address, n->path, n->reason});
}

// Collects the notes for one test.
struct Notes {
    // The list is cleared before the handler is registered, so leftovers of an earlier test are
    // gone before the first new note can arrive.
    Notes() {
        g_notes.clear();
        tcp_set_note_handler(record);
    }
    // Tests declare Notes after Instance, so this runs first and the handler is detached before
    // the instance is torn down.
    ~Notes() { tcp_set_note_handler(nullptr); }
    // Empties the list as it returns it, so each call yields just the notes since the previous
    // one.
    std::vector<Noted> take() {
        std::lock_guard lock(g_mutex);
        return std::exchange(g_notes, {});
    }
};

TEST(TcpNotes, ListenersWithReasonsAndTheEndOfARound) {
    Instance instance;
    Notes notes;
    TcpListener *open = nullptr;
    // Port 0 lets the system pick a free port. The first case below then asks for that same port
    // while this listener holds it.
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &open), 1);
    const int port = tcp_listener_port(open);
    struct Case {
        const char *what;
        int port;
        const char *iface;
        const char *reason;
    } cases[] = {
        {"port in use", port, "127.0.0.1", "Address already in use"},
        {"address the machine lacks", 0, "192.0.2.1", "Cannot assign requested address"},
        {"not an address", 0, "localhost", "not a dotted IPv4 address"},
        {"not a port", 70000, nullptr, "not a port number"},
    };
    for (const Case &c : cases) {
        TcpListener *l = nullptr;
        EXPECT_EQ(tcp_listen(c.port, 0, c.iface, &l), 0) << c.what;
    }
    // No client has connected, so the poll answers 0. This first poll is also what ends the round
    // of listeners and adds the closing note.
    EXPECT_EQ(tcp_check_for_connection(open, 0), 0);
    std::vector<Noted> got = notes.take();
    // One open listener, four refusals and the end of the round make six notes, in that order, so
    // the note for case i is at i + 1.
    ASSERT_EQ(got.size(), 1 + std::size(cases) + 1);
    EXPECT_EQ(got[0].kind, TCP_NOTE_LISTENING);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i + 1].kind, TCP_NOTE_LISTEN_FAILED) << cases[i].what;
        EXPECT_EQ(got[i + 1].reason, cases[i].reason) << cases[i].what;
        EXPECT_EQ(got[i + 1].address, cases[i].iface ? cases[i].iface : "") << cases[i].what;
    }
    EXPECT_EQ(got.back().kind, TCP_NOTE_LISTEN_ROUND);
    // The round is noted once, not at every poll.
    EXPECT_EQ(tcp_check_for_connection(open, 0), 0);
    EXPECT_TRUE(notes.take().empty());
    tcp_stop_listening(open);
    EXPECT_EQ(notes.take().at(0).kind, TCP_NOTE_LISTEN_CLOSED);
}

TEST(TcpCertificate, LoadedAheadAndKeptWhenTheFileTurnsUnusable) {
    Instance instance;
    Notes notes;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/tcpip-cert-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template, pem = dir + "/server.pem", keyless = dir + "/keyless.pem";
    ASSERT_TRUE(write_test_cert(pem, "localhost"));
    ASSERT_TRUE(write_test_cert(keyless, "localhost", false));

    char reason[256];
    struct Case {
        std::string path;
        const char *reason_starts;
    } failures[] = {
        {dir + "/missing.pem", "No such file or directory"},
        {keyless, "no private key: "},
        {"", "no certificate file is set"},
    };
    for (const Case &c : failures) {
        EXPECT_EQ(tcp_load_certificate(c.path.c_str(), reason, sizeof reason), 0) << c.path;
        // rfind from position 0 matches at the very start or not at all, so further detail may
        // follow the expected words.
        EXPECT_EQ(std::string(reason).rfind(c.reason_starts, 0), 0u) << c.path << ": " << reason;
    }
    EXPECT_EQ(tcp_load_certificate(pem.c_str(), reason, sizeof reason), 1) << reason;
    // Taking the notes here also empties the list, so the count at the end covers just what
    // happens after the successful load.
    std::vector<Noted> got = notes.take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, TCP_NOTE_CERT_LOADED);

    // Half a renewal: the new content is unusable, the loaded copy still serves handshakes.
    FILE *f = std::fopen(pem.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("half a renewal\n", f);
    std::fclose(f);
    EXPECT_EQ(tcp_load_certificate(pem.c_str(), reason, sizeof reason), 0);
    EXPECT_NE(std::string(reason).find("(the loaded copy stays in use)"), std::string::npos) << reason;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    TlsClient client;
    // A handshake needs both ends at work at once, so the server side runs in its own thread while
    // the client side runs here.
    std::thread server([&] { EXPECT_EQ(tcp_starttls(pair.conn, pem.c_str(), 0, TCP_TLS_DIRECT), 1); });
    EXPECT_TRUE(client.handshake(pair.client));
    server.join();
    got.clear();
    for (const Noted &n : notes.take()) // the pair's listener is noted too
        if (n.kind == TCP_NOTE_CERT_FAILED || n.kind == TCP_NOTE_CERT_LOADED)
            got.push_back(n);
    // The one note comes from the failed load above; the handshake, given the same unusable file,
    // must not add a second.
    ASSERT_EQ(got.size(), 1u) << "the failure is noted once, not at every handshake";
    EXPECT_EQ(got[0].kind, TCP_NOTE_CERT_FAILED);
    EXPECT_EQ(got[0].path, pem);
    std::system(("rm -rf " + dir).c_str());
}

TEST(TcpRegistry, AbortEndsTheOwnersReadAndIdsAreNotReused) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    char peer[32];
    const uint64_t id = tcp_last_accepted(peer, sizeof peer);
    EXPECT_NE(id, 0u);
    EXPECT_STREQ(peer, "127.0.0.1");
    EXPECT_GE(tcp_live_connections(), 1);

    // The owner blocks in a read; another thread ends the connection.
    int got = 1;
    std::thread owner([&] {
        char line[64];
        got = tcp_gets(pair.conn, line, sizeof line - 1);
    });
    // Gives the owner time to be waiting inside tcp_gets. The client sends nothing, so no line can
    // end that read.
    usleep(50 * 1000);
    EXPECT_EQ(tcp_abort_connection(id), 1);
    // The join comes before got is examined, which lets a plain int carry the result between the
    // threads.
    owner.join();
    EXPECT_LE(got, 0) << "the read must fail once the connection is shut down";
    pair.close_server();
    EXPECT_EQ(tcp_abort_connection(id), 0) << "a closed connection is no longer listed";

    Pair next(instance.tcp);
    ASSERT_TRUE(next.ok());
    // A null buffer of size 0 asks for the id alone. Ids must grow, so an old id held by the host
    // cannot end a newer connection.
    EXPECT_GT(tcp_last_accepted(nullptr, 0), id);
}

} // namespace
