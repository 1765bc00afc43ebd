// RETR and TOP over a message file in a temporary maildrop: what is sent, the read mark,
// the download counter and LAST.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "maildrop/message_entry.h"
#include "module/statistics.h"
#include "session/commands.h"
#include "tests/session/session_fixture.h"

namespace cp {
namespace {

namespace fs = std::filesystem;

// The fixture writes two identical messages to a temporary directory and lists them in the session
// as numbers 1 and 2, already in the transaction state. The tests run RETR and TOP on them,
// compare the full reply, then check the side effects: the read flag, the download counter and the
// number LAST reports.
constexpr const char *kHeader = "From: a@example.org\r\nSubject: hello\r\n\r\n";
// The second line starts with a dot, so it must go out as "..dot"; otherwise a client could take a
// leading dot for part of the end mark.
constexpr const char *kBody = "line one\r\n.dot\r\nline three\r\n";

class Retrieve : public test::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        dir = fs::temp_directory_path() / ("cp_retrieve_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::snprintf(s->mail_directory(), 256, "%s", dir.c_str());
        s->set_state(STATE_TRANSACTION);
        s->messages = &s->all_messages;
        for (int i = 1; i <= 2; ++i) {
            MessageEntry e{};
            std::snprintf(e.file_name, sizeof e.file_name, "M%07d.CNM", i);
            // Binary mode writes the CR LF pairs unchanged, so the file length equals e.size: 39
            // header bytes and 28 body bytes, 67 in all.
            std::ofstream(dir / e.file_name, std::ios::binary) << kHeader << kBody;
            e.size = static_cast<int32_t>(std::strlen(kHeader) + std::strlen(kBody));
            ASSERT_NE(add_list_item_a(&s->all_messages, &e), nullptr);
            s->message_bytes() += e.size;
        }
        s->message_count() = 2;
    }
    void TearDown() override {
        fs::remove_all(dir);
        SessionFixture::TearDown();
    }
    // Message numbers start at 1 and list positions at 0. The number must be in the list, as the
    // result is dereferenced unchecked.
    MessageEntry &entry(int number) { return *static_cast<MessageEntry *>(list_item(s->messages, number - 1)); }
    fs::path dir;
};

TEST_F(Retrieve, RetrSendsTheMessageAndMarksItRead) {
    EXPECT_EQ(run(cmd_retr, "2"), std::string("+OK Here it comes...\r\n") + kHeader +
                                      "line one\r\n..dot\r\nline three\r\n.\r\n");
    EXPECT_TRUE(entry(2).flags & MSG_READ);
    EXPECT_FALSE(entry(1).flags & MSG_READ);
    EXPECT_EQ(host.stat(STAT_MESSAGE_DOWNLOADS), 1);
    EXPECT_EQ(run(cmd_last, ""), "+OK 2\r\n");
}

TEST_F(Retrieve, RetrOfBadOrDeletedNumberChangesNothing) {
    EXPECT_EQ(run(cmd_retr, "3"), "-ERR No such message.\r\n");
    EXPECT_EQ(run(cmd_retr, "x"), "-ERR No such message.\r\n");
    // The flag alone makes the message unavailable; its file is still on disk, so the refusal
    // cannot come from a failed open.
    entry(1).flags |= MSG_DELETED;
    EXPECT_EQ(run(cmd_retr, "1"), "-ERR Deleted message.\r\n");
    EXPECT_EQ(host.stat(STAT_MESSAGE_DOWNLOADS), 0);
    EXPECT_EQ(run(cmd_last, ""), "+OK 0\r\n");
}

TEST_F(Retrieve, TopLineCounts) {
    const std::string start = std::string("+OK Here it comes...\r\n") + kHeader;
    struct Case {
        const char *argument;
        std::string want;
    };
    // The header and its blank line are always sent, and the count limits body lines only. "1 9"
    // asks for more than the three there are and gets them all; an unreadable count such as "x"
    // acts as 0.
    const Case cases[] = {
        {"1", start + ".\r\n"},
        {"1 0", start + ".\r\n"},
        {"1 -1", start + ".\r\n"},           // a negative count is no count, never "all"
        {"1 -99999999999", start + ".\r\n"},
        {"1 1", start + "line one\r\n.\r\n"},
        {"1\t2", start + "line one\r\n..dot\r\n.\r\n"},
        {"1 9", start + "line one\r\n..dot\r\nline three\r\n.\r\n"},
        {"1 x", start + ".\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(cmd_top, c.argument), c.want) << c.argument;
    EXPECT_FALSE(entry(1).flags & MSG_READ) << "TOP marks nothing read";
    EXPECT_EQ(host.stat(STAT_MESSAGE_DOWNLOADS), 0);
    // TOP does move LAST to 1, although it sets no read flag and counts no download.
    EXPECT_EQ(run(cmd_last, ""), "+OK 1\r\n");
}

TEST_F(Retrieve, MissingFileIsAFileError) {
    // The entry stays listed while its file is gone, so the number check passes and opening the
    // file fails. LAST must then stay at 0.
    fs::remove(dir / entry(1).file_name);
    EXPECT_EQ(run(cmd_retr, "1"), "-ERR file error.\r\n");
    EXPECT_FALSE(entry(1).flags & MSG_READ);
    EXPECT_EQ(run(cmd_last, ""), "+OK 0\r\n");
}

} // namespace
} // namespace cp
