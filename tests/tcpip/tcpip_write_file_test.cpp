// Blocks that are also a file's content: they arrive byte for byte after what was buffered
// and before what follows, small blocks through the buffer; a file shorter than the block, a
// peer that stops reading and a vanished peer fail the connection instead of hanging it.
#include <fcntl.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "tests/tcpip/tcpip_test_support.h"

namespace {

using namespace tcpip_test;

// A file of `size` bytes of line-like text in `dir`, open for reading; its content in `text`.
int make_file(const TempDir &dir, size_t size, std::string &text) {
    text.clear();
    for (size_t i = 0; text.size() < size; i++)
        text += "line " + std::to_string(i) + " of a file sent as it is stored\r\n";
    text.resize(size);
    const std::string path = (dir.path / "message").string();
    std::ofstream(path, std::ios::binary) << text;
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(TcpWriteFile, BlocksArriveWholeAndInCallOrder) {
    Instance instance;
    TempDir dir;
    std::string text;
    const int fd = make_file(dir, 3 * 1024 * 1024 + 17, text);
    ASSERT_GE(fd, 0);
    struct Block {
        size_t offset, length;
    };
    // Below the buffer's size, exactly it, larger, the whole file, an empty block.
    const Block blocks[] = {{5, 100}, {1000, 64 * 1024}, {70000, 64 * 1024 + 1}, {0, text.size()}, {9, 0}};
    for (int flag : {1, 0}) {
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        std::string received;
        std::thread client([&] { received = recv_until_eof(pair.client); });
        std::string want = "+OK Here it comes...\r\n";
        ASSERT_GE(tcp_bputs(1, pair.conn, want.c_str()), 1);
        for (const Block &b : blocks) {
            ASSERT_GE(tcp_bwrite_file(flag, pair.conn, text.data() + b.offset, static_cast<int>(b.length), fd,
                                      static_cast<int64_t>(b.offset)),
                      1)
                << b.offset << "+" << b.length;
            ASSERT_GE(tcp_bputs(1, pair.conn, "|"), 1);
            want += text.substr(b.offset, b.length) + "|";
        }
        ASSERT_GE(tcp_bputs(0, pair.conn, ".\r\n"), 1);
        want += ".\r\n";
        pair.close_server();
        client.join();
        EXPECT_EQ(received.size(), want.size()) << "flag " << flag;
        EXPECT_TRUE(received == want) << "flag " << flag;
    }
    close(fd);
}

TEST(TcpWriteFile, FileShorterThanTheBlockFailsTheConnection) {
    Instance instance;
    TempDir dir;
    std::string text;
    const int fd = make_file(dir, 200 * 1024, text);
    ASSERT_GE(fd, 0);
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    std::string received;
    std::thread client([&] { received = recv_until_eof(pair.client); });
    // The caller read 150 KiB from offset 100 KiB, but the file ends 50 KiB earlier.
    std::string block = text.substr(100 * 1024) + std::string(50 * 1024, 'x');
    EXPECT_LT(tcp_bwrite_file(1, pair.conn, block.data(), static_cast<int>(block.size()), fd, 100 * 1024), 1);
    EXPECT_LT(tcp_bputs(0, pair.conn, ".\r\n"), 1) << "a failed connection stays failed";
    pair.close_server();
    client.join();
    EXPECT_EQ(received.find(".\r\n", received.size() > 3 ? received.size() - 3 : 0), std::string::npos);
    close(fd);
}

TEST(TcpWriteFile, PeerThatStopsReadingTimesOut) {
    Instance instance(1); // one second per wait for the peer
    TempDir dir;
    std::string text;
    const int fd = make_file(dir, 16 * 1024 * 1024, text); // more than both socket buffers hold
    ASSERT_GE(fd, 0);
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    int small = 64 * 1024;
    setsockopt(pair.client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    EXPECT_LT(tcp_bwrite_file(0, pair.conn, text.data(), static_cast<int>(text.size()), fd, 0), 1);
    EXPECT_LT(tcp_flush(pair.conn), 1);
    close(fd);
}

TEST(TcpWriteFile, VanishedPeerFailsTheWrite) {
    Instance instance(2);
    TempDir dir;
    std::string text;
    const int fd = make_file(dir, 8 * 1024 * 1024, text);
    ASSERT_GE(fd, 0);
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    linger hard{1, 0}; // close with a reset
    setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    pair.close_client();
    int result = 1;
    for (int i = 0; i < 20 && result >= 1; ++i)
        result = tcp_bwrite_file(1, pair.conn, text.data(), static_cast<int>(text.size()), fd, 0);
    EXPECT_LT(result, 1);
    close(fd);
}

TEST(TcpWriteFile, BadArgumentsFail) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    std::string block(100 * 1024, 'b');
    EXPECT_LT(tcp_bwrite_file(1, nullptr, block.data(), 10, 0, 0), 1);
    EXPECT_LT(tcp_bwrite_file(1, pair.conn, block.data(), -1, 0, 0), 1);
    EXPECT_LT(tcp_bwrite_file(1, pair.conn, block.data(), 10, -1, 0), 1);
    EXPECT_LT(tcp_bwrite_file(1, pair.conn, block.data(), 10, 0, -5), 1);
    EXPECT_GE(tcp_puts(pair.conn, "still fine\r\n"), 1);
    EXPECT_EQ(recv_exactly(pair.client, 12), "still fine\r\n");
}

} // namespace
