// XTND XMIT: what reaches the mail queue, which recipients are taken, and the failures.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "maildrop/maildrop.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

// Feeds scripted client lines to xmit_receive and checks the replies, the recipients and text
// handed to the mail queue, and the scratch directory. The message is collected in a temporary
// file up to a line holding a single dot and is submitted after that. Input that runs out before
// the dot acts as a broken connection.
class Xmit : public MaildropTest {
  protected:
    int run(const std::vector<std::string> &lines) {
        for (const auto &l : lines)
            conn.input.push_back(l);
        return xmit_receive(*s, conn.conn(), s->line, "alice");
    }
};

// A continuation line counts only after a recipient header, so " d@not" after Subject is ignored.
// "Toolbar" merely begins like To, and the To line after the blank line is body text. The dot
// followed by a blank does not end the message, and doubled dots are kept as sent.
TEST_F(Xmit, RecipientsFromTheHeaderAndTextUnchanged) {
    EXPECT_EQ(run({"To: a@x, b@y\r\n", "\tc@z\r\n", "Subject: hi\r\n", " d@not\r\n", "Toolbar: e@not\r\n",
                   "To : f@x\r\n", "Cc: g@x\r\n", "BCC:h@x\r\n", "\r\n", "To: i@body\r\n", "..two dots\r\n",
                   ". \r\n", ".\r\n"}),
              1);
    EXPECT_EQ(conn.sent, "+OK Send message now...\r\n+OK Message accepted.\r\n");
    EXPECT_EQ(host.recipients, (std::vector<std::string>{"a@x", "b@y", "c@z", "f@x", "g@x", "h@x"}));
    EXPECT_EQ(host.job_text, "To: a@x, b@y\r\n\tc@z\r\nSubject: hi\r\n d@not\r\nToolbar: e@not\r\nTo : f@x\r\n"
                             "Cc: g@x\r\nBCC:h@x\r\n\r\nTo: i@body\r\n..two dots\r\n. \r\n");
    EXPECT_EQ(host.jobs_closed, 1);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{}) << "the temporary file is removed";
}

TEST_F(Xmit, LfLineEndsAndLongLines) {
    std::string longline(5000, 'q');
    // Bare LF is accepted on input, also after the final dot, and comes out as CRLF.
    EXPECT_EQ(run({"To: a@x\n", "\n", longline + "\r\n", ".\n"}), 1);
    EXPECT_EQ(host.job_text, "To: a@x\r\n\r\n" + longline + "\r\n") << "a long line stays one line";
}

TEST_F(Xmit, BrokenConnectionSubmitsNothing) {
    EXPECT_EQ(run({"To: a@x\r\n", "\r\n", "body\r\n"}), 0);
    EXPECT_EQ(conn.sent, "+OK Send message now...\r\n");
    EXPECT_EQ(host.jobs_closed, 0);
    EXPECT_TRUE(host.job_text.empty());
    EXPECT_EQ(scratch.names(), std::vector<std::string>{});
}

// The refusal is reported after the final dot; stopping earlier would leave message lines to be
// read as commands.
TEST_F(Xmit, QueueRefusal) {
    host.queue_refuses = true;
    EXPECT_EQ(run({"To: a@x\r\n", "\r\n", "b\r\n", ".\r\n"}), 0);
    EXPECT_EQ(conn.sent, "+OK Send message now...\r\n-ERR File creation error.\r\n");
    EXPECT_TRUE(conn.input.empty()) << "the whole message was read first";
    EXPECT_EQ(scratch.names(), std::vector<std::string>{});
}

// Scratch files may grow to `bytes` while it lives: a write past it fails (EFBIG) as on a
// full file system, instead of raising SIGXFSZ.
class ScratchLimit {
  public:
    explicit ScratchLimit(rlim_t bytes) {
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~ScratchLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }

  private:
    rlimit old_{};
    void (*old_signal_)(int);
};

// A message that cannot be stored is still read to its "." line: none of its lines is left
// for the session to run as a command. Then the one error reply, and nothing submitted.
TEST_F(Xmit, ScratchWriteFailureReadsToTheEndLine) {
    struct Case {
        const char *name;
        size_t body_lines; // of 100 characters each
    };
    const Case cases[] = {
        {"fails while writing", 2000},
        {"fails only at the flush", 3},
    };
    for (const auto &c : cases) {
        conn = FakeConn{};
        host.job_text.clear();
        std::vector<std::string> lines = {"To: a@x\r\n", "\r\n"};
        for (size_t i = 0; i < c.body_lines; i++)
            lines.push_back(std::string(98, 'x') + "\r\n");
        lines.insert(lines.end(), {"DELE 1\r\n", "QUIT\r\n", std::string(3000, 'L') + "\r\n", ".\r\n", "NOOP\r\n"});
        int result;
        {
            ScratchLimit limit(100);
            result = run(lines);
        }
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(conn.sent, "+OK Send message now...\r\n-ERR File creation error.\r\n") << c.name;
        EXPECT_EQ(conn.input, std::deque<std::string>{"NOOP\r\n"}) << c.name << ": read up to the end line only";
        EXPECT_EQ(host.jobs_closed, 0) << c.name;
        EXPECT_TRUE(host.job_text.empty()) << c.name;
        EXPECT_EQ(scratch.names(), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(Xmit, NoScratchDirectory) {
    host.scratch_dir = scratch.path + "/missing";
    // The failure comes before the go-ahead, so the client is never told to send.
    EXPECT_EQ(run({".\r\n"}), 0);
    EXPECT_EQ(conn.sent, "-ERR File creation error.\r\n");
}

} // namespace
} // namespace cp::test
