// tcp_gets over real loopback sockets: line ends, pieces of long lines, NUL bytes, the end of
// the stream, bytes trickling in one at a time, the time-out, and tcp_flush_input.
#include <chrono>
#include <thread>

#include "tests/tcpip/tcpip_test_support.h"

namespace {

using namespace tcpip_test;
using namespace std::string_literals;

struct LineCase {
    const char *name;
    std::string input; // everything the client sends before closing its side
    int max;
    std::vector<std::string> want;
};

const std::vector<LineCase> kLineCases = {
    {"crlf", "USER bob\r\nPASS x\r\n", 8191, {"USER bob\r\n", "PASS x\r\n"}},
    {"bare_lf", "NOOP\nSTAT\n", 8191, {"NOOP\n", "STAT\n"}},
    {"mixed_ends", "A\r\nB\nC\r\n", 8191, {"A\r\n", "B\n", "C\r\n"}},
    {"empty_lines", "\r\n\n", 8191, {"\r\n", "\n"}},
    {"cr_alone_does_not_end_a_line", "A\rB\r\n", 8191, {"A\rB\r\n"}},
    {"long_line_in_pieces_of_max", "ABCDEFGHIJ\r\n", 4, {"ABCD", "EFGH", "IJ\r\n"}},
    {"line_of_max_with_its_end", "ABC\n", 4, {"ABC\n"}},
    {"end_just_past_max", "ABCD\n", 4, {"ABCD", "\n"}},
    {"crlf_split_by_max", "ABC\r\n", 4, {"ABC\r", "\n"}},
    {"max_of_one", "AB\n", 1, {"A", "B", "\n"}},
    {"nul_bytes_kept", "A\0B\r\n\0\n"s, 8191, {"A\0B\r\n"s, "\0\n"s}},
    {"high_bytes_kept", "\xff\xfe\r\n", 8191, {"\xff\xfe\r\n"}},
    {"last_line_without_end_is_dropped", "QUIT\r\nPART", 8191, {"QUIT\r\n"}},
    {"nothing_at_all", "", 8191, {}},
    {"command_buffer_line", std::string(193, 'x') + "\r\n", 8191, {std::string(193, 'x') + "\r\n"}},
    {"longer_than_input_buffer", std::string(40000, 'y') + "\n", 8191,
     {std::string(8191, 'y'), std::string(8191, 'y'), std::string(8191, 'y'), std::string(8191, 'y'),
      std::string(40000 - 4 * 8191, 'y') + "\n"}},
};

void run_case(const LineCase &c, bool trickle) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    std::thread client([&] {
        if (trickle) {
            for (char ch : c.input) {
                send_all(pair.client, std::string_view(&ch, 1));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        } else {
            send_all(pair.client, c.input);
        }
        shutdown(pair.client, SHUT_WR);
    });
    Read r = read_lines(pair.conn, c.max);
    client.join();
    EXPECT_EQ(r.lines, c.want) << c.name << (trickle ? " (one byte at a time)" : "");
    EXPECT_EQ(r.last, 0) << c.name << ": the end of the stream answers 0";
    EXPECT_TRUE(r.terminated) << c.name;
}

TEST(TcpGets, LineTable) {
    for (const auto &c : kLineCases)
        run_case(c, false);
}

TEST(TcpGets, LineTableTrickledOneByteAtATime) {
    for (const auto &c : kLineCases) {
        if (c.input.size() <= 300)
            run_case(c, true);
    }
}

TEST(TcpGets, EndOfStreamKeepsAnsweringZero) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    pair.close_client();
    char line[64];
    EXPECT_EQ(tcp_gets(pair.conn, line, 63), 0);
    EXPECT_EQ(tcp_gets(pair.conn, line, 63), 0);
    EXPECT_STREQ(line, "");
}

TEST(TcpGets, TimeOutSetWhileConnectedEndsTheRead) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    // Changed on the "host" side after the connection exists: the connection follows it.
    ASSERT_EQ(tcp_set_global(instance.tcp, TCP_GLOBAL_TIMEOUT, 1), 1);
    ASSERT_TRUE(send_all(pair.client, "PARTIAL"));
    char line[64];
    EXPECT_LT(tcp_gets(pair.conn, line, 63), 1);
    EXPECT_STREQ(line, "");
    // The connection has failed: late bytes do not bring the half line back.
    ASSERT_TRUE(send_all(pair.client, " LINE\r\n"));
    EXPECT_LT(tcp_gets(pair.conn, line, 63), 1);
}

TEST(TcpGets, BadArgumentsFail) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    char line[8];
    EXPECT_LT(tcp_gets(nullptr, line, 7), 1);
    EXPECT_LT(tcp_gets(pair.conn, nullptr, 7), 1);
    EXPECT_LT(tcp_gets(pair.conn, line, 0), 1);
}

TEST(TcpFlushInput, DiscardsBufferedAndQueuedPipelinedCommands) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    // One segment: the library reads "STLS" and buffers the command pipelined behind it.
    ASSERT_TRUE(send_all(pair.client, "STLS\r\nUSER evil\r\n"));
    Read first = read_lines(pair.conn, 8191, 1);
    ASSERT_EQ(first.lines, std::vector<std::string>{"STLS\r\n"});
    // More bytes wait unread in the socket's receive queue.
    ASSERT_TRUE(send_all(pair.client, "PASS evil\r\n"));
    EXPECT_EQ(tcp_flush_input(pair.conn), 1);
    ASSERT_TRUE(send_all(pair.client, "NOOP\r\n"));
    Read next = read_lines(pair.conn, 8191, 1);
    EXPECT_EQ(next.lines, std::vector<std::string>{"NOOP\r\n"});
}

TEST(TcpFlushInput, LeavesAQueuedTlsHelloForTheHandshake) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(send_all(pair.client, "STLS\r\n"));
    ASSERT_EQ(read_lines(pair.conn, 8191, 1).lines.size(), 1u);
    // A client that waited for the reply and started its handshake at once.
    const std::string hello = "\x16\x03\x01\x00\x05hello\n"s;
    ASSERT_TRUE(send_all(pair.client, hello));
    EXPECT_EQ(tcp_flush_input(pair.conn), 1);
    EXPECT_EQ(read_lines(pair.conn, 8191, 1).lines, std::vector<std::string>{hello});
}

TEST(TcpGets, PendingBufferedOutputIsSentBeforeWaiting) {
    Instance instance(2);
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    // The client answers only after it has seen the reply written with flag 1.
    std::thread client([&] {
        if (recv_exactly(pair.client, 5) == "+OK\r\n")
            send_all(pair.client, "NEXT\r\n");
    });
    ASSERT_GE(tcp_bputs(1, pair.conn, "+OK\r\n"), 1);
    Read r = read_lines(pair.conn, 8191, 1);
    client.join();
    EXPECT_EQ(r.lines, std::vector<std::string>{"NEXT\r\n"});
}

} // namespace
