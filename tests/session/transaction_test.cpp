// The transaction commands on a message list built in the test: replies, flags and LAST.
#include <gtest/gtest.h>

#include "maildrop/message_entry.h"
#include "module/module_state.h"
#include "session/commands.h"
#include "tests/session/session_fixture.h"

namespace cp {
namespace {

// Calls the transaction command handlers one at a time through the fixture's run and compares the
// exact reply, then looks at message flags, session state or raised events where the reply alone
// does not show the effect. No maildrop is scanned: fill builds the message list and sets the
// totals that STAT and RSET report. A test that needs messages must call fill before its first
// command, and may then reach them through entry.
class Transaction : public test::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        s->set_state(STATE_TRANSACTION);
        // The handlers read the list through s->messages, so it must point at the list that fill
        // adds to.
        s->messages = &s->all_messages;
    }
    // n messages of 100, 200, ... bytes, named !MSG0001.CNM ... with uid_key 0x5A0 + i.
    void fill(int n) {
        int bytes = 0;
        for (int i = 1; i <= n; ++i) {
            MessageEntry e{};
            e.size = 100 * i;
            e.uid_key = 0x5A0 + i;
            std::snprintf(e.file_name, sizeof e.file_name, "!MSG%04d.CNM", i);
            ASSERT_NE(add_list_item_a(&s->all_messages, &e), nullptr);
            bytes += e.size;
        }
        // Set by hand because no scan has counted them. For n = 5 the total is 100 + 200 + 300 +
        // 400 + 500 = 1500.
        s->message_count() = n;
        s->message_bytes() = bytes;
    }
    // Message numbers start at 1 and list positions at 0. The number must exist, since the result
    // is used without a check.
    MessageEntry &entry(int number) { return *static_cast<MessageEntry *>(list_item(s->messages, number - 1)); }
};

TEST_F(Transaction, EmptyMaildrop) {
    EXPECT_EQ(run(cmd_stat, ""), "+OK 0 0\r\n");
    EXPECT_EQ(run(cmd_retr, "1"), "-ERR No messages.\r\n");
    EXPECT_EQ(run(cmd_top, "1 1"), "-ERR No messages.\r\n");
    EXPECT_EQ(run(cmd_dele, "1"), "-ERR No messages.\r\n");
    // With this setting at 0 an empty LIST is answered with an error. The fixture's settings_reset
    // undoes the change after the test.
    settings().rfc1939_list = 0;
    EXPECT_EQ(run(cmd_list, ""), "-ERR No messages.\r\n");
    settings().uidl_nul_list = 0;
    EXPECT_EQ(run(cmd_uidl, ""), "-ERR No messages.\r\n");
    EXPECT_EQ(s->state(), STATE_TRANSACTION);
}

TEST_F(Transaction, MissingNumbers) {
    // The list must not be empty, or the reply would be "No messages." instead of the one for a
    // missing number.
    fill(2);
    EXPECT_EQ(run(cmd_retr, ""), "-ERR Message number required\r\n");
    EXPECT_EQ(run(cmd_dele, ""), "-ERR Message number required\r\n");
    EXPECT_EQ(run(cmd_top, ""), "-ERR Need message number.\r\n");
}

TEST_F(Transaction, ListAndUidlOneMessage) {
    fill(3);
    struct Case {
        void (*handler)(PopSession &, char *);
        const char *argument;
        const char *want;
    };
    // The UIDL text is the file name without its leading '!' followed by uid_key in hexadecimal:
    // message 1 has 0x5A0 + 1, so MSG0001.CNM5A1. Digits are read up to the first other character,
    // so "3junk" means 3.
    const Case cases[] = {
        {cmd_list, "2", "+OK 2 200\r\n"},
        {cmd_list, "  3", "+OK 3 300\r\n"},
        {cmd_list, "0", "-ERR No such message.\r\n"},
        {cmd_list, "4", "-ERR No such message.\r\n"},
        {cmd_list, "-1", "-ERR No such message.\r\n"},
        {cmd_list, "x", "-ERR No such message.\r\n"},
        {cmd_list, "99999999999", "-ERR No such message.\r\n"},
        {cmd_list, "-99999999999", "-ERR No such message.\r\n"},
        {cmd_uidl, "1", "+OK 1 MSG0001.CNM5A1\r\n"},
        {cmd_uidl, "3junk", "+OK 3 MSG0003.CNM5A3\r\n"},
        {cmd_uidl, "9", "-ERR No such message.\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.handler, c.argument), c.want) << c.argument;
}

TEST_F(Transaction, DeleteLastAndReset) {
    fill(5);
    EXPECT_EQ(run(cmd_last, ""), "+OK 0\r\n");
    EXPECT_EQ(run(cmd_dele, "5"), "+OK Message deleted.\r\n");
    EXPECT_TRUE(entry(5).flags & MSG_DELETED);
    EXPECT_EQ(run(cmd_dele, "2"), "+OK Message deleted.\r\n");
    EXPECT_EQ(run(cmd_last, ""), "+OK 5\r\n") << "the highest number, not the latest";
    EXPECT_EQ(run(cmd_dele, "5"), "-ERR Deleted message.\r\n");
    EXPECT_EQ(run(cmd_list, "5"), "-ERR Deleted message.\r\n");
    EXPECT_EQ(run(cmd_stat, ""), "+OK 5 1500\r\n") << "DELE leaves the scan's counts";

    entry(1).flags |= MSG_READ; // read before this session
    // Drops the events of the earlier commands, so the comparison below sees those of RSET alone.
    host.events.clear();
    EXPECT_EQ(run(cmd_rset, ""), "+OK 5 messages, 1500 bytes\r\n");
    EXPECT_EQ((std::vector<int>{CPEVT_RSET, CPEVT_RSET_DONE}), host.events);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(entry(n).flags & (MSG_DELETED | MSG_READ), 0u) << n;
    EXPECT_EQ(run(cmd_last, ""), "+OK 0\r\n");
    EXPECT_EQ(run(cmd_list, "5"), "+OK 5 500\r\n");
}

TEST_F(Transaction, RsetOnEmptyMaildrop) {
    // Unlike RETR or DELE, RSET succeeds with nothing in the list.
    EXPECT_EQ(run(cmd_rset, ""), "+OK 0 messages, 0 bytes\r\n");
}

TEST_F(Transaction, NoopAndXtnd) {
    EXPECT_EQ(run(cmd_noop, ""), "+OK - thumbs now twiddling.\r\n");
    EXPECT_EQ(run(cmd_xtnd, ""), "-ERR Unimplemented XTND command\r\n");
    EXPECT_EQ(run(cmd_xtnd, "XLS"), "-ERR Unimplemented XTND command\r\n");
    EXPECT_EQ(run(cmd_xtnd, "FOO bar"), "-ERR Unimplemented XTND command\r\n");
    EXPECT_EQ(s->state(), STATE_TRANSACTION);
}

TEST_F(Transaction, XlstOnEmptyListIsMatchedWithoutRegardToCase) {
    // The "No messages." reply proves the match: an unrecognized name would get "Unimplemented
    // XTND command".
    EXPECT_EQ(run(cmd_xtnd, "xlst From:"), "-ERR No messages.\r\n");
    EXPECT_EQ(s->state(), STATE_TRANSACTION);
}

TEST_F(Transaction, FailedWriteAborts) {
    fill(1);
    conn.writes_left = 0;
    // The returned text is not compared; the failed write has to show in the session state.
    run(cmd_stat, "");
    EXPECT_EQ(s->state(), STATE_ABORT);
}

} // namespace
} // namespace cp
