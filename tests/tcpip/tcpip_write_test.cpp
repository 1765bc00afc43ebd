// The write calls over loopback: call order across buffered and immediate writes, what a
// flag-1 write holds back, large streamed output, formatting, and a vanished peer.
#include <sys/socket.h>

#include <thread>

#include "tests/tcpip/tcpip_test_support.h"

namespace {

using namespace tcpip_test;

// Each group mixes held-back and immediate writes, then reads the exact number of bytes due, so a
// lost, doubled or reordered piece shifts the comparison of that group or the next.
TEST(TcpWrite, AllWritesArriveInCallOrder) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());

    EXPECT_GE(tcp_bputs(1, pair.conn, "a"), 1);
    EXPECT_GE(tcp_bprintf(1, pair.conn, "%s%d", "b", 2), 1);
    // The explicit length of 2 carries the NUL byte along, which a string call would stop at.
    EXPECT_GE(tcp_bwrite(1, pair.conn, "c\0", 2), 1);
    EXPECT_TRUE(nothing_waiting(pair.client)) << "flag 1 holds the text back";
    EXPECT_GE(tcp_puts(pair.conn, "d\r\n"), 1);
    // The 8 bytes are a, b2, c with its NUL, and d with CRLF. The expected string needs its length
    // given, or it would end at the NUL.
    EXPECT_EQ(recv_exactly(pair.client, 8), std::string("ab2c\0d\r\n", 8));

    EXPECT_GE(tcp_bputs(1, pair.conn, "e"), 1);
    EXPECT_TRUE(nothing_waiting(pair.client));
    EXPECT_EQ(tcp_flush(pair.conn), 1);
    EXPECT_EQ(recv_exactly(pair.client, 1), "e");

    EXPECT_GE(tcp_bputs(1, pair.conn, "f"), 1);
    // An immediate write must first send the pending "f", or "g7" would overtake it.
    EXPECT_GE(tcp_printf(pair.conn, "g%d", 7), 1);
    EXPECT_EQ(recv_exactly(pair.client, 3), "fg7");

    EXPECT_GE(tcp_bputs(0, pair.conn, "h"), 1);
    EXPECT_GE(tcp_bprintf(0, pair.conn, "%c", 'i'), 1);
    EXPECT_GE(tcp_bwrite(0, pair.conn, "j", 1), 1);
    EXPECT_EQ(recv_exactly(pair.client, 3), "hij");

    EXPECT_EQ(tcp_flush(pair.conn), 1) << "nothing pending is still a success";
    EXPECT_GE(tcp_puts(pair.conn, ""), 1) << "an empty text is written";
}

TEST(TcpWrite, CloseSendsWhatIsBuffered) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    ASSERT_GE(tcp_bputs(1, pair.conn, "+OK bye\r\n"), 1);
    pair.close_server();
    // Reading to the end of the stream checks both that close sent the text without an explicit
    // flush and that nothing follows it.
    EXPECT_EQ(recv_until_eof(pair.client), "+OK bye\r\n");
}

TEST(TcpWrite, StreamedMessageArrivesWhole) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());

    std::string want;
    std::string received;
    // The client has to read while the server writes: the message is 844827 bytes in all, and with
    // nobody reading, full socket buffers could stall the writes.
    std::thread client([&] { received = recv_until_eof(pair.client); });

    want += "+OK Here it comes...\r\n";
    ASSERT_GE(tcp_puts(pair.conn, "+OK Here it comes...\r\n"), 1);
    for (int i = 0; i < 20000; ++i) {
        char line[64];
        // Each line is 32 bytes, so the 64-byte buffer never truncates it and `n` is the true
        // length.
        int n = std::snprintf(line, sizeof line, "line %05d of the message body\r\n", i);
        want.append(line, static_cast<size_t>(n));
        ASSERT_GE(tcp_bprintf(1, pair.conn, "line %05d of the message body\r\n", i), 1);
        if (i == 10000) {
            // A block larger than the whole output buffer, between small lines.
            std::string block(200 * 1024, 'z');
            block += "\r\n";
            want += block;
            ASSERT_GE(tcp_bwrite(1, pair.conn, block.data(), static_cast<int>(block.size())), 1);
        }
    }
    want += ".\r\n";
    // Flag 0 on the terminator pushes out whatever the earlier flag-1 writes still hold.
    ASSERT_GE(tcp_bputs(0, pair.conn, ".\r\n"), 1);
    pair.close_server();
    client.join();
    EXPECT_EQ(received.size(), want.size());
    EXPECT_TRUE(received == want);
}

TEST(TcpWrite, FormattedTextLongerThanAnyStackBuffer) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    std::string text(5000, 'q');
    // The two brackets around 5000 characters make 5002 bytes, so a cut at either end would show.
    ASSERT_GE(tcp_printf(pair.conn, "<%s>", text.c_str()), 1);
    EXPECT_EQ(recv_exactly(pair.client, 5002), "<" + text + ">");
}

TEST(TcpWrite, VanishedPeerFailsTheWriteWithoutKillingTheProcess) {
    Instance instance(2);
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    // Lingering switched on with a zero time makes close send a reset instead of an orderly end;
    // it must be set before the close.
    linger hard{1, 0}; // close with a reset
    setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    pair.close_client();

    // The first send may still be taken by the kernel; a later one sees the reset (and,
    // without MSG_NOSIGNAL, SIGPIPE would end this test program).
    int result = 1;
    std::string chunk(4096, 'x');
    for (int i = 0; i < 100 && result >= 1; ++i)
        result = tcp_puts(pair.conn, chunk.c_str());
    EXPECT_LT(result, 1);
    // On a healthy connection a flush with nothing pending succeeds, so this failure shows that
    // the connection remembers its error.
    EXPECT_LT(tcp_flush(pair.conn), 1);
    EXPECT_LT(tcp_puts(pair.conn, "more\r\n"), 1) << "a failed connection stays failed";
}

TEST(TcpWrite, NullArgumentsFail) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    EXPECT_LT(tcp_puts(nullptr, "x"), 1);
    EXPECT_LT(tcp_puts(pair.conn, nullptr), 1);
    EXPECT_LT(tcp_bwrite(1, pair.conn, "x", -1), 1);
    EXPECT_LT(tcp_flush(nullptr), 1);
    // Unlike a lost peer, a refused argument must not mark the connection as failed.
    EXPECT_GE(tcp_puts(pair.conn, "still fine\r\n"), 1);
}

} // namespace
