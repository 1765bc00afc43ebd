// TLS through the TCP library over loopback: STLS and direct TLS with an OpenSSL client,
// lines and large writes after the handshake, refused protocol versions and cipher suites,
// failing handshakes, and the certificate-file cache.
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "platform/tcpip_cert.h"
#include "tests/tcpip/tcpip_tls_support.h"

namespace {

using namespace tcpip_test;

// GoogleTest builds a new fixture object for each test, so every test gets its own directory and
// freshly made certificate, and nothing cached or renamed by one test reaches the files of
// another. A fatal failure in SetUp skips the test body, so bodies may rely on `cert` naming a
// usable file.
struct TlsFixture : ::testing::Test {
    TempDir dir;
    std::string cert;
    void SetUp() override {
        // TempDir leaves `path` empty when mkdtemp fails; going on would then write server.pem
        // into the working directory.
        ASSERT_FALSE(dir.path.empty());
        cert = (dir.path / "server.pem").string();
        ASSERT_TRUE(write_test_cert(cert, "pop.example.test"));
    }
};

TEST_F(TlsFixture, StlsThenTheDialogueContinuesInsideTls) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());

    std::string greeting, reply, peer;
    bool handshake = false;
    std::thread client([&] {
        // A command pipelined behind STLS must never be taken as if it had come through TLS.
        send_all(pair.client, "STLS\r\nUSER injected\r\n");
        // The greeting is exactly 34 bytes, CRLF included. Asking for fewer would leave plain text
        // for the TLS client to misread as a record; asking for more would wait out kWaitMs, as
        // the server now waits for the client's hello.
        greeting = recv_exactly(pair.client, 34);
        TlsClient tls;
        handshake = tls.handshake(pair.client);
        if (!handshake)
            return;
        peer = tls.peer_common_name();
        tls.write("NOOP\r\nSTAT\n");
        reply = tls.read(5);
        SSL_shutdown(tls.ssl);
    });

    // The limit of 1 takes just the STLS line, so the USER line sent with it is still unread when
    // the handshake is prepared.
    Read stls = read_lines(pair.conn, 8191, 1);
    ASSERT_EQ(stls.lines, std::vector<std::string>{"STLS\r\n"});
    ASSERT_GE(tcp_puts(pair.conn, "+OK Begin SSL/TLS negotiation...\r\n"), 1);
    // This discards the pipelined USER line. If it survived, it would turn up as the first of the
    // lines read inside TLS, and the comparison of `inside.lines` below would fail.
    EXPECT_EQ(tcp_flush_input(pair.conn), 1);
    int secured = tcp_starttls(pair.conn, cert.c_str(), 0, TCP_TLS_STLS);
    Read inside;
    if (secured == 1) {
        inside = read_lines(pair.conn, 8191, 2);
        EXPECT_GE(tcp_puts(pair.conn, "+OK\r\n"), 1);
    }
    client.join();

    EXPECT_EQ(secured, 1);
    EXPECT_EQ(tcp_is_secure(pair.conn), 1);
    EXPECT_EQ(greeting, "+OK Begin SSL/TLS negotiation...\r\n");
    EXPECT_TRUE(handshake);
    EXPECT_EQ(peer, "pop.example.test");
    EXPECT_EQ(inside.lines, (std::vector<std::string>{"NOOP\r\n", "STAT\n"}));
    EXPECT_EQ(reply, "+OK\r\n");
    // The client thread has ended by now, so a real second handshake could not complete; the 0 has
    // to come from the connection already being secure.
    EXPECT_EQ(tcp_starttls(pair.conn, cert.c_str(), 0, TCP_TLS_STLS), 0) << "no second handshake";
    // SSL_shutdown in the client thread sent the close_notify. The expected 0 tells this orderly
    // end apart from a negative result.
    EXPECT_EQ(read_lines(pair.conn, 8191, 1).last, 0) << "close_notify reads as the end";
}

TEST_F(TlsFixture, DirectTlsCarriesLargeBufferedOutput) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());

    std::string want = "+OK ready\r\n";
    for (int i = 0; i < 5000; ++i)
        want += "body line " + std::to_string(i) + " of a long message\r\n";
    // This makes one piece of 102402 bytes (the block and its CRLF), followed by the 3-byte
    // terminator line.
    want += std::string(100 * 1024, 'b') + "\r\n.\r\n";

    std::string received;
    bool handshake = false;
    std::thread client([&] {
        TlsClient tls;
        handshake = tls.handshake(pair.client);
        if (handshake)
            received = tls.read();
    });

    int secured = tcp_starttls(pair.conn, cert.c_str(), 0, TCP_TLS_DIRECT);
    if (secured == 1) {
        size_t pos = 0;
        while (pos < want.size()) {
            // Lines through tcp_bputs, the large block through tcp_bwrite.
            size_t end = want.find('\n', pos);
            // `n` counts the newline too: for "+OK ready\r\n" at position 0, `end` is 10 and `n`
            // is 11. Since `want` ends in a newline, the pieces cover it without gaps and the last
            // one is ".\r\n".
            size_t n = (end == std::string::npos ? want.size() : end + 1) - pos;
            std::string piece = want.substr(pos, n);
            if (piece.size() > 1000)
                EXPECT_GE(tcp_bwrite(1, pair.conn, piece.data(), static_cast<int>(piece.size())), 1);
            else
                EXPECT_GE(tcp_bputs(1, pair.conn, piece.c_str()), 1);
            pos += n;
        }
    }
    // The close must come before the join: the client reads to the end of the stream and would
    // otherwise sit in its read until the socket's receive time-out.
    pair.close_server(); // flushes, sends close_notify
    client.join();

    EXPECT_EQ(secured, 1);
    EXPECT_TRUE(handshake);
    // The size is compared first and the content only as a bool, so a mismatch gives a short
    // message instead of printing both long texts.
    EXPECT_EQ(received.size(), want.size());
    EXPECT_TRUE(received == want);
}

TEST_F(TlsFixture, OldProtocolsAndWeakCiphersAreRefused) {
    struct Case {
        const char *name;
        ClientOptions options;
    };
    // Equal minimum and maximum versions pin the client to one protocol. Level 0 keeps the
    // client's own OpenSSL from ruling out the weak offer, so that the refusal is the server's.
    // The suite cases stay at TLS 1.2 because the cipher list does not govern TLS 1.3 suites,
    // which could otherwise still be agreed on.
    const Case cases[] = {
        {"TLS 1.1 only", {TLS1_1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", 0}},
        {"TLS 1.0 only", {TLS1_VERSION, TLS1_VERSION, "DEFAULT:@SECLEVEL=0", 0}},
        {"anonymous suites only", {TLS1_2_VERSION, TLS1_2_VERSION, "aNULL:@SECLEVEL=0", 0}},
        {"NULL encryption only", {TLS1_2_VERSION, TLS1_2_VERSION, "eNULL:@SECLEVEL=0", 0}},
    };
    for (const auto &c : cases) {
        Instance instance;
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        // It starts as true so that the check below passes only if the thread really tried the
        // handshake and failed.
        bool handshake = true;
        std::thread client([&] {
            TlsClient tls(c.options);
            handshake = tls.handshake(pair.client);
        });
        int secured = tcp_starttls(pair.conn, cert.c_str(), 0, TCP_TLS_DIRECT);
        client.join();
        EXPECT_NE(secured, 1) << c.name;
        EXPECT_FALSE(handshake) << c.name;
        EXPECT_EQ(tcp_is_secure(pair.conn), 0) << c.name;
        EXPECT_LT(read_lines(pair.conn, 8191, 1).last, 1) << c.name << ": only closing is left";
    }
}

// No client thread is needed here: the bytes and the end of the stream are already queued in the
// socket before the server starts its handshake.
TEST_F(TlsFixture, FailedHandshakesAnswerOtherThanOne) {
    struct Case {
        const char *name;
        const char *client_sends; // then the client closes its side
    };
    // The last case is four bytes, one short of the five-byte TLS record header, so the input ends
    // before a record length is complete.
    const Case cases[] = {
        {"plain text instead of a hello", "USER bob\r\nPASS secret\r\n"},
        {"client leaves at once", ""},
        {"a truncated record", "\x16\x03\x01\x02"},
    };
    for (const auto &c : cases) {
        Instance instance;
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        send_all(pair.client, c.client_sends);
        shutdown(pair.client, SHUT_WR);
        EXPECT_NE(tcp_starttls(pair.conn, cert.c_str(), 0, TCP_TLS_DIRECT), 1) << c.name;
        EXPECT_EQ(tcp_is_secure(pair.conn), 0) << c.name;
        // After a failed handshake the connection must not fall back to plain text, so even a
        // simple reply has to fail.
        EXPECT_LT(tcp_puts(pair.conn, "+OK\r\n"), 1) << c.name;
    }
}

// The client socket stays open and silent, so neither data nor an end of stream can finish the
// handshake; only the instance's time-out of 1 can. Elapsed time is not measured: without a bound
// the call would simply hang.
TEST_F(TlsFixture, HandshakeIsBoundedByTheTimeOut) {
    Instance instance(1);
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    // The client connects and then says nothing at all.
    EXPECT_NE(tcp_starttls(pair.conn, cert.c_str(), 0, TCP_TLS_DIRECT), 1);
}

// The files fail in different ways: a valid certificate without its private key, PEM markers
// around a body that does not decode, and a path where no file exists.
TEST_F(TlsFixture, UnusableCertificateFilesFailTheHandshake) {
    std::string no_key = (dir.path / "nokey.pem").string();
    ASSERT_TRUE(write_test_cert(no_key, "x", false));
    std::string garbage = (dir.path / "garbage.pem").string();
    FILE *f = std::fopen(garbage.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n", f);
    std::fclose(f);
    std::string missing = (dir.path / "missing.pem").string();

    for (const std::string &path : {no_key, garbage, missing, std::string()}) {
        Instance instance;
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        EXPECT_NE(tcp_starttls(pair.conn, path.c_str(), 0, TCP_TLS_STLS), 1) << "'" << path << "'";
    }
}

// Runs one direct-TLS handshake with `certfile` (NULL: the instance's default) and returns
// the common name the client saw, "" on failure.
std::string served_name(Instance &instance, const char *certfile) {
    Pair pair(instance.tcp);
    if (!pair.ok())
        return "";
    std::string name;
    std::thread client([&] {
        TlsClient tls;
        if (tls.handshake(pair.client))
            name = tls.peer_common_name();
    });
    int secured = tcp_starttls(pair.conn, certfile, 0, TCP_TLS_DIRECT);
    if (secured != 1)
        pair.close_server();
    client.join();
    // `name` is read only after the join. A name the client saw does not count if the server side
    // reported a failed handshake.
    return secured == 1 ? name : "";
}

// All the handshakes share one instance but use a new connection each, so a context kept too long
// would show up as the wrong common name.
TEST_F(TlsFixture, ContextFollowsTheCertificateFile) {
    std::string alpha = (dir.path / "alpha.pem").string();
    std::string beta = (dir.path / "beta.pem").string();
    ASSERT_TRUE(write_test_cert(alpha, "alpha.example.test"));
    ASSERT_TRUE(write_test_cert(beta, "beta.example.test"));
    Instance instance;

    EXPECT_EQ(served_name(instance, alpha.c_str()), "alpha.example.test");
    EXPECT_EQ(served_name(instance, alpha.c_str()), "alpha.example.test");
    EXPECT_EQ(served_name(instance, beta.c_str()), "beta.example.test") << "a new name, a new context";
    EXPECT_EQ(served_name(instance, alpha.c_str()), "alpha.example.test");

    ASSERT_EQ(tcp_set_global(instance.tcp, TCP_GLOBAL_CERTFILE, reinterpret_cast<intptr_t>(beta.c_str())), 1);
    EXPECT_EQ(served_name(instance, nullptr), "beta.example.test") << "the instance's default file";
    EXPECT_EQ(served_name(instance, ""), "beta.example.test");

    // A renewed certificate under the same name is picked up.
    std::string renewed = (dir.path / "renewed.pem").string();
    ASSERT_TRUE(write_test_cert(renewed, "renewed.example.test"));
    // The rename puts a different file under an unchanged path, so a cache that compared only path
    // names would still serve alpha.example.test.
    ASSERT_EQ(std::rename(renewed.c_str(), alpha.c_str()), 0);
    EXPECT_EQ(served_name(instance, alpha.c_str()), "renewed.example.test");

    tcp_after(1); // drops the cache; the next handshake builds it again
    EXPECT_EQ(served_name(instance, alpha.c_str()), "renewed.example.test");
}

} // namespace

namespace {

using namespace tcpip_test;

// The server side of a TLS session (handshake with an RSA-2048 certificate from
// tcp_create_self_signed, lines, buffered writes, session log, close) on a thread with the
// session threads' default stack of 32768 bytes. The stack is pre-filled, so the test also
// reports how much of it was used.
struct SmallStackRun {
    TcpConn *conn;
    const char *cert;
    // `secured` and `line` are written by the serving thread and read by the test only after
    // pthread_join.
    int secured = 0;
    std::string line;
};

void *serve_on_small_stack(void *arg) {
    auto *run = static_cast<SmallStackRun *>(arg);
    (void)tcp_before();
    (void)tcp_debug_fprintf(run->conn, "Connection from %s, %s", "127.0.0.1", "now");
    run->secured = tcp_starttls(run->conn, run->cert, 0, TCP_TLS_DIRECT);
    if (run->secured == 1) {
        char buffer[64];
        // The limit is one less than the buffer, which leaves room for the terminating NUL.
        int n = tcp_gets(run->conn, buffer, 63);
        if (n > 0)
            run->line.assign(buffer, static_cast<size_t>(n));
        (void)tcp_printf(run->conn, "+OK %s\r\n", "fine");
        (void)tcp_bputs(1, run->conn, "body\r\n");
        (void)tcp_bputs(0, run->conn, ".\r\n");
    }
    tcp_close_connection(run->conn);
    tcp_after(0);
    return nullptr;
}

TEST(TcpTlsStack, ServerSideRunsOnTheSessionThreadStack) {
    TempDir dir;
    std::string cert = (dir.path / "rsa.pem").string();
    ASSERT_EQ(tcp_create_self_signed(cert.c_str(), "pop.example.test", 30), 1);
    Instance instance;
    // Logging is set up before the Pair, whose constructor opens the session log, so the log code
    // also runs on the small stack.
    ASSERT_EQ(tcp_set_global_logging(instance.tcp, dir.path.c_str(), "CP", 1), 1);
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());

    std::string reply;
    std::thread client([&] {
        TlsClient tls;
        if (tls.handshake(pair.client) && tls.write("PASS secret\r\n"))
            reply = tls.read();
    });

    constexpr size_t kStack = 32768;
    constexpr unsigned char kFill = 0xA5;
    std::vector<unsigned char> stack(kStack + 4096, kFill);
    // Rounds up to a 4096-byte boundary. Data at 0x1010 gives a base of 0x2000, skipping 4080
    // bytes; the extra 4096 bytes in the vector keep the whole 32768 inside it.
    void *base = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(stack.data()) + 4095) & ~uintptr_t{4095});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstack(&attr, base, kStack), 0);
    SmallStackRun run{pair.conn, cert.c_str()};
    // Clearing the pointer also keeps Pair's destructor from closing the connection a second time.
    pair.conn = nullptr; // the thread closes it
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, serve_on_small_stack, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    client.join();

    size_t untouched = 0;
    const auto *low = static_cast<const unsigned char *>(base);
    // The stack grows downwards, so unused bytes lie at the low end and still hold the fill. If
    // the first changed byte is at offset 12288, 20480 bytes count as used. The figure is only
    // printed, not checked, and space reserved but never written at the deep end is not counted.
    while (untouched < kStack && low[untouched] == kFill)
        ++untouched;
    std::printf("[ stack    ] %zu of %zu bytes used\n", kStack - untouched, kStack);

    EXPECT_EQ(run.secured, 1);
    EXPECT_EQ(run.line, "PASS secret\r\n");
    EXPECT_EQ(reply, "+OK fine\r\nbody\r\n.\r\n");
}

} // namespace
