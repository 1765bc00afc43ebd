// RETR and TOP of large messages over a real loopback connection, where runs of body lines
// leave straight from the message file: what the client receives is, byte for byte, what the
// line-by-line rule makes of the stored file (dots at line starts stuffed, bare LF and a
// missing last line end turned into CR LF, a lone CR kept), whatever lies where a block ends;
// the read mark and the download count still follow; a client that stops reading, or leaves,
// ends the session without the end line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "maildrop/message_entry.h"
#include "module/statistics.h"
#include "session/commands.h"
#include "tests/session/loopback_fixture.h"

namespace cp {
namespace {

namespace fs = std::filesystem;

const std::string kOk = "+OK Here it comes...\r\n";

// What RETR (limit < 0) or TOP (limit body lines) sends for `file`, line by line.
std::string model(const std::string &file, long limit) {
    std::string out = kOk;
    size_t pos = 0;
    bool in_header = true;
    long body = 0;
    while (pos < file.size()) {
        if (!in_header && limit >= 0 && body >= limit)
            break;
        size_t lf = file.find('\n', pos);
        size_t end = lf == std::string::npos ? file.size() : lf;
        std::string line = file.substr(pos, end - pos);
        if (lf != std::string::npos && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (!in_header)
            body++;
        else if (line.empty())
            in_header = false;
        out += (!line.empty() && line[0] == '.' ? "." : "") + line + "\r\n";
        pos = end + 1;
    }
    return out + ".\r\n";
}

// A body of `size` bytes of 76-character lines (an attachment's shape), with `odd` put in at
// each of the given offsets (moved to the next line start).
std::string body(size_t size, const std::string &odd, std::initializer_list<size_t> at) {
    std::string out;
    auto place = at.begin();
    for (int i = 0; out.size() < size; i++) {
        if (place != at.end() && out.size() >= *place) {
            out += odd;
            ++place;
        }
        out += std::string(74, static_cast<char>('A' + i % 26)) + std::to_string(i % 10) + "=\r\n";
    }
    return out;
}

class RetrieveLoopback : public test::LoopbackFixture {
  protected:
    void SetUp() override {
        LoopbackFixture::SetUp();
        dir = fs::temp_directory_path() / ("cp_retrieve_loopback_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::snprintf(s->mail_directory(), 256, "%s", dir.c_str());
        s->set_state(STATE_TRANSACTION);
        s->messages = &s->all_messages;
    }
    void TearDown() override {
        LoopbackFixture::TearDown();
        fs::remove_all(dir);
    }
    // Makes `file` message 1 (the only one).
    void store(const std::string &file) {
        del_list(&s->all_messages);
        MessageEntry e{};
        std::snprintf(e.file_name, sizeof e.file_name, "M0000001.CNM");
        std::ofstream(dir / e.file_name, std::ios::binary) << file;
        e.size = static_cast<int32_t>(file.size());
        ASSERT_NE(add_list_item_a(&s->all_messages, &e), nullptr);
        s->message_count() = 1;
        s->message_bytes() = e.size;
    }
    MessageEntry &entry() { return *static_cast<MessageEntry *>(list_item(s->messages, 0)); }
    // Runs the command while a thread reads what the client receives: `size` bytes at most,
    // then whatever else has arrived by the end of the command.
    std::string exchange(void (*handler)(PopSession &, char *), const char *argument, size_t size) {
        std::string got;
        std::thread reader([&] {
            char buffer[65536];
            while (got.size() < size) {
                ssize_t n = recv(client, buffer, std::min(sizeof buffer, size - got.size()), 0);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<size_t>(n));
            }
        });
        std::snprintf(s->line, sizeof s->line, "%s", argument);
        handler(*s, s->line);
        reader.join();
        char extra[64];
        ssize_t n = recv(client, extra, sizeof extra, MSG_DONTWAIT);
        if (n > 0)
            got.append(extra, static_cast<size_t>(n));
        return got;
    }
    fs::path dir;
};

TEST_F(RetrieveLoopback, LargeMessagesArriveAsTheLineRuleMakesThem) {
    const std::string head = "From: a@example.org\r\n.Subject: dotted\r\n\r\n";
    constexpr size_t edge = 256 * 1024; // where the reader's blocks end
    struct Case {
        const char *name;
        std::string file;
    };
    const Case cases[] = {
        {"every line as stored", head + body(3 * edge, "", {})},
        {"dotted lines near the block edges", head + body(3 * edge, ".dot\r\n", {edge - 80, edge, 2 * edge - 1})},
        {"a lone dot line", head + body(2 * edge, ".\r\n", {edge / 2, edge + 7})},
        {"bare LF lines", head + body(2 * edge, "bare\n", {100, edge - 3, edge + 5000})},
        {"empty bare LF lines", head + body(2 * edge, "\n", {edge - 78, edge + 78})},
        {"lone CRs inside lines", head + body(2 * edge, "lone\rcr\r\n", {1000, edge})},
        {"no line end at the end", head + body(2 * edge, "", {}) + "last line without its end"},
        {"a bare LF at the very end", head + body(edge + 100, "", {}) + "end\n"},
        {"no empty line: all header", body(2 * edge, ".x\r\n", {edge})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store(c.file);
        const std::string want = model(c.file, -1);
        const std::string got = exchange(cmd_retr, "1", want.size());
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        EXPECT_TRUE(entry().flags & MSG_READ);
        EXPECT_EQ(s->state(), STATE_TRANSACTION);
        for (long lines : {0L, 3L, 5000L}) {
            const std::string top = model(c.file, lines);
            const std::string argument = "1 " + std::to_string(lines);
            EXPECT_TRUE(exchange(cmd_top, argument.c_str(), top.size()) == top) << argument;
        }
    }
    EXPECT_EQ(host.stat(STAT_MESSAGE_DOWNLOADS), static_cast<int>(sizeof cases / sizeof cases[0]));
}

TEST_F(RetrieveLoopback, ClientThatStopsReadingEndsTheSession) {
    // The fixture's instance waits 5 s for the peer to take more; a small receive buffer and
    // a message larger than everything the kernel holds make the sending wait for it.
    int small = 64 * 1024;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    store("Subject: big\r\n\r\n" + body(16 * 1024 * 1024, "", {}));
    std::snprintf(s->line, sizeof s->line, "1");
    cmd_retr(*s, s->line);
    EXPECT_EQ(s->state(), STATE_ABORT);
    EXPECT_TRUE(entry().flags & MSG_READ) << "RETR counts once the +OK line was written";
}

TEST_F(RetrieveLoopback, ClientThatLeavesEndsTheSession) {
    store("Subject: big\r\n\r\n" + body(16 * 1024 * 1024, "", {}));
    linger hard{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(client);
    client = -1;
    std::snprintf(s->line, sizeof s->line, "1");
    cmd_retr(*s, s->line);
    EXPECT_EQ(s->state(), STATE_ABORT);
}

} // namespace
} // namespace cp
