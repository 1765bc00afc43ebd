// Message files swapped for a symbolic link (or a FIFO) after the scan: nothing outside the
// maildrop is sent, classified, rewritten or deleted through them, on every path that opens a
// maildrop file.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "maildrop/classify.h"
#include "maildrop/maildrop.h"
#include "record/session_reply.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

const std::string SECRET = "Subject: secret\r\nX-VZ-PLACEHOLDER: " + std::string(60, ' ') + "\r\n\r\nTOPSECRET\r\n";
const std::string MESSAGE = "Subject: mine\r\n\r\nbody\r\n";

class Links : public MaildropTest {
  protected:
    void SetUp() override {
        MaildropTest::SetUp();
        outside.write("secret", SECRET);
    }
    // Puts a link to the outside file where `name` stood.
    void swap_for_link(const std::string &name) {
        ASSERT_EQ(::unlink(drop.file(name).c_str()), 0);
        ASSERT_EQ(::symlink(outside.file("secret").c_str(), drop.file(name).c_str()), 0);
    }
    void expect_secret_untouched() {
        EXPECT_EQ(outside.read("secret"), SECRET);
        EXPECT_EQ(conn.sent.find("TOPSECRET"), std::string::npos) << "got " << conn.sent;
        EXPECT_EQ(conn.sent.find("secret"), std::string::npos) << "got " << conn.sent;
    }
    TempDir outside;
};

// Every command that reads a message after the scan, with the message swapped in between.
TEST_F(Links, NothingIsReadThroughALinkThatReplacedAMessage) {
    struct Case {
        const char *name;
        std::function<void(PopSession &)> command;
        std::string want; // what the client receives
    };
    const Case cases[] = {
        {"RETR", [](PopSession &s) { EXPECT_FALSE(send_message(s, 1, SEND_WHOLE_MESSAGE)); }, "-ERR file error.\r\n"},
        {"TOP", [](PopSession &s) { EXPECT_FALSE(send_message(s, 1, 0)); }, "-ERR file error.\r\n"},
        {"XTND XLST", [](PopSession &s) { EXPECT_EQ(xlst_listing(s, "XLST subject", s.mail_directory()), 1); },
         "+OK\r\n.\r\n"},
    };
    for (const auto &c : cases) {
        drop.write("A.CNM", MESSAGE);
        ASSERT_EQ(scan(), 1) << c.name;
        ASSERT_EQ(s->message_count(), 1) << c.name;
        swap_for_link("A.CNM");
        conn.sent.clear();
        c.command(*s);
        EXPECT_EQ(conn.sent, c.want) << c.name;
        expect_secret_untouched();
        ASSERT_EQ(::unlink(drop.file("A.CNM").c_str()), 0);
    }
}

// The read mark at QUIT: the link's target is neither classified nor rewritten, and the
// failure is logged like any other.
TEST_F(Links, ReadMarkDoesNotRewriteTheTarget) {
    drop.write("A.CNM", MESSAGE);
    ASSERT_EQ(scan(), 1);
    visible(0).flags |= MSG_READ;
    swap_for_link("A.CNM");
    ASSERT_EQ(update_maildrop(*s), 1);
    expect_secret_untouched();
    struct stat st {};
    ASSERT_EQ(::lstat(drop.file("A.CNM").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link: nothing was renamed over it";
    EXPECT_NE(host.printed().find("unable to mark message read"), std::string::npos) << host.printed();

    // The same straight through the writer and the classifier.
    VzFlagsRecord record{};
    EXPECT_EQ(write_vzflags(drop.file("A.CNM").c_str(), record), 0);
    EXPECT_EQ(mark_message_read(*s, drop.file("A.CNM").c_str()), 0);
    expect_secret_untouched();
}

// Deletion removes the link that stands in the maildrop, never the file it points to.
TEST_F(Links, DeletionRemovesTheLinkOnly) {
    drop.write("A.CNM", MESSAGE);
    ASSERT_EQ(scan(), 1);
    visible(0).flags |= MSG_DELETED;
    swap_for_link("A.CNM");
    ASSERT_EQ(update_maildrop(*s), 1);
    EXPECT_FALSE(drop.exists("A.CNM"));
    expect_secret_untouched();
}

// An X-FILE: header naming a link in the maildrop: the attached file is not listed, so its
// target is never sent uuencoded; swapped after the scan, it is not opened either.
TEST_F(Links, AttachedFileThatIsALink) {
    drop.write("A.CNM", "Subject: mine\r\nX-FILE: f.bin\r\n\r\nbody\r\n");
    ASSERT_EQ(::symlink(outside.file("secret").c_str(), drop.file("f.bin").c_str()), 0);
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(s->message_count(), 1) << "the link is no attached file";

    ASSERT_EQ(::unlink(drop.file("f.bin").c_str()), 0);
    drop.write("f.bin", "attached");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), 2);
    swap_for_link("f.bin");
    conn.sent.clear();
    EXPECT_FALSE(send_message(*s, 2, SEND_WHOLE_MESSAGE));
    EXPECT_EQ(conn.sent, "-ERR file error.\r\n");
    expect_secret_untouched();
    EXPECT_EQ(scratch.names(), std::vector<std::string>{}) << "no temporary message is left";
}

// A FIFO in a message's place must not hold the session waiting for a writer.
TEST_F(Links, FifoInPlaceOfAMessageIsNotOpened) {
    drop.write("A.CNM", MESSAGE);
    ASSERT_EQ(scan(), 1);
    visible(0).flags |= MSG_READ;
    ASSERT_EQ(::unlink(drop.file("A.CNM").c_str()), 0);
    ASSERT_EQ(::mkfifo(drop.file("A.CNM").c_str(), 0600), 0);
    conn.sent.clear();
    EXPECT_FALSE(send_message(*s, 1, SEND_WHOLE_MESSAGE));
    EXPECT_EQ(conn.sent, "-ERR file error.\r\n");
    EXPECT_EQ(mark_message_read(*s, drop.file("A.CNM").c_str()), 0);
}

} // namespace
} // namespace cp::test
