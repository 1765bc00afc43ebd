// Opening the maildrop after a login: the host's grant, the scan, the welcome line.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "session/commands.h"
#include "tests/session/session_fixture.h"

namespace cp {
namespace {

namespace fs = std::filesystem;

// Every test starts as if alice had just logged in: the fixture gives her an empty directory at
// the fake host and puts the session in STATE_OPEN_MAILDROP. open() then runs open_maildrop and
// takes what was sent. Success leads to the transaction state, and a refusal leads back to
// authorization, where another login is possible.
class OpenMaildrop : public test::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        dir = fs::temp_directory_path() / ("cp_open_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        host.mail_directories["alice"] = dir.string();
        std::snprintf(s->username(), 256, "alice");
        s->set_state(STATE_OPEN_MAILDROP);
    }
    void TearDown() override {
        fs::remove_all(dir);
        SessionFixture::TearDown();
    }
    std::string open() {
        open_maildrop(*s);
        return conn.take();
    }
    fs::path dir;
};

TEST_F(OpenMaildrop, WelcomeOnAnEmptyMaildrop) {
    // A leftover value, so that the 0 expected below proves that opening resets it.
    s->highest_accessed = 7;
    s->profile_flags() = PROFILE_MARK_READ;
    EXPECT_EQ(open(), "+OK Welcome! 0 messages (0 bytes)\r\n");
    EXPECT_EQ(s->state(), STATE_TRANSACTION);
    EXPECT_EQ(s->open_steps, 2);
    EXPECT_EQ(s->highest_accessed, 0);
    EXPECT_EQ(host.object_values["Username"], "alice");
    EXPECT_NE(host.printed().find("User alice, (2) 0 messages, 0 bytes\n"), std::string::npos);
}

TEST_F(OpenMaildrop, MailboxRefusedByTheHost) {
    host.mailbox_grant = false;
    EXPECT_EQ(open(), "-ERR Sorry - mailbox error (2).\r\n");
    EXPECT_EQ(s->state(), STATE_AUTHORIZATION);
    EXPECT_EQ(s->open_steps, 0);
    EXPECT_STREQ(s->username(), "");
}

TEST_F(OpenMaildrop, MailboxRefusedAndTheReplyFails) {
    host.mailbox_grant = false;
    conn.writes_left = 0;
    // Called directly rather than through open(), since no write succeeds and there is no reply to
    // compare.
    open_maildrop(*s);
    EXPECT_EQ(s->state(), STATE_AUTHORIZATION) << "the next read ends the session";
}

TEST_F(OpenMaildrop, ScanFailureAllowsAnotherLogin) {
    // The host still grants the mailbox here, so the failure comes one step later than in the
    // refused case, and the grant has to be undone.
    std::snprintf(s->username(), 256, "ghost"); // no mail directory
    EXPECT_EQ(open(), "-ERR Sorry - mailbox error.\r\n");
    EXPECT_EQ(s->state(), STATE_AUTHORIZATION);
    EXPECT_STREQ(s->username(), "");
    EXPECT_EQ(s->open_steps, 0) << "the grant was given back";
    EXPECT_EQ(s->mailbox, nullptr);

    // The failure cleared the name and left STATE_OPEN_MAILDROP, so both are set again. The same
    // session must then open normally, with nothing left over from the first try.
    std::snprintf(s->username(), 256, "alice");
    s->set_state(STATE_OPEN_MAILDROP);
    EXPECT_EQ(open(), "+OK Welcome! 0 messages (0 bytes)\r\n");
    EXPECT_EQ(s->state(), STATE_TRANSACTION);
}

} // namespace
} // namespace cp
