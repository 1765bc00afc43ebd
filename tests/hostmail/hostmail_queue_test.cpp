/* The mail queue: jobs written to QUEUE/, local recipients delivered into their maildrops at
 * commit, remote ones kept in the envelope, abandoned jobs leaving nothing behind.
 */
#include "hostmail_fixture.h"

namespace hostmail_test {
namespace {

using host::hs_AddJobRecipient;
using host::hs_CloseQueueJob;
using host::hs_DisposeQueueJob;
using host::hs_OpenQueueJob;
using host::hs_WriteJobText;

// Runs queue jobs from open to commit or abandonment and checks which files each outcome leaves in
// the queue directory and the maildrops. A job is opened with a sender, gathers recipients and
// text, is committed by hs_CloseQueueJob and is then released by hs_DisposeQueueJob; releasing it
// without a close throws it away. SetUp adds the two local users, so a recipient's fate depends on
// whether its name resolves to one of them. The expected texts are shared members, and envelope()
// reduces a job file to the lines that the tests compare.
class Queue : public MailBase {
protected:
    void SetUp() override {
        MailBase::SetUp();
        add_user("Pat", "pw");
        add_user("quinn", "pw");
    }
    fs::path queue() const { return fs::path(base) / "QUEUE"; }
    // The sender and recipient lines of a job file (the delivery state follows them).
    static std::string envelope(const fs::path &job) {
        std::string text = read_file(job), out;
        size_t pos = 0;
        while (pos < text.size()) {
            // On a last line without a newline, find gives npos; the oversized count makes substr
            // take the rest, and the step below moves pos to the end so the loop stops.
            size_t end = text.find('\n', pos);
            std::string line = text.substr(pos, end - pos);
            // rfind with position 0 is a prefix test, so an "S " or "R " further along a line does
            // not count.
            if (line.rfind("S ", 0) == 0 || line.rfind("R ", 0) == 0)
                out += line + "\n";
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    // Writes the lines the way the submission does: each line, then CR LF.
    static void write_lines(void *job, const std::vector<std::string> &lines) {
        for (const auto &l : lines) {
            // A fatal assertion here only leaves this helper; the calling test goes on and closes
            // its job.
            ASSERT_EQ(hs_WriteJobText(job, l.c_str()), 1);
            ASSERT_EQ(hs_WriteJobText(job, "\r\n"), 1);
        }
    }
    // The lone "." and the line with leading dots must come through unchanged: the queue neither
    // ends the text at a dot nor strips one.
    const std::vector<std::string> message = {"From: pat", "To: quinn@localhost, far@remote.example", "Subject: hi",
                                              "", "..two dots stay", ".", "end"};
    // The seven lines of message, each followed by CR LF; the empty fourth one becomes the blank
    // line that ends the header.
    const std::string stored = "From: pat\r\nTo: quinn@localhost, far@remote.example\r\nSubject: hi\r\n\r\n"
                               "..two dots stay\r\n.\r\nend\r\n";
};

TEST_F(Queue, LocalRecipientsGetTheMessageAndRemoteOnesStayQueued) {
    void *job = hs_OpenQueueJob(0, "pat", 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(hs_AddJobRecipient(job, "quinn@localhost"), 1);
    // Given in another case than the stored "Pat", and still delivered to that user's maildrop
    // below.
    EXPECT_EQ(hs_AddJobRecipient(job, "PAT"), 1);
    EXPECT_EQ(hs_AddJobRecipient(job, "far@remote.example"), 1);
    write_lines(job, message);
    EXPECT_EQ(hs_CloseQueueJob(job), 1);
    // Disposing after a successful close only releases the job; the files checked below must
    // outlive it.
    hs_DisposeQueueJob(job);

    for (const char *user : {"quinn", "Pat"}) {
        auto names = names_in(maildrop(user), ".CNM");
        ASSERT_EQ(names.size(), 1u) << user;
        EXPECT_EQ(without_submission_lines(read_file(maildrop(user) / names[0])), stored) << user;
    }
    auto jobs = names_in(queue(), ".JOB");
    ASSERT_EQ(jobs.size(), 1u);
    // Both local recipients are gone from the envelope once delivered, so a later pass over the
    // queue cannot deliver to them twice.
    EXPECT_EQ(envelope(queue() / jobs[0]), "S pat\nR far@remote.example\n");
    // Cuts the four characters of ".JOB" to get the stem that the job file and its ".MSG" text
    // share.
    std::string id = jobs[0].substr(0, jobs[0].size() - 4);
    EXPECT_EQ(without_submission_lines(read_file(queue() / (id + ".MSG"))), stored);
}

TEST_F(Queue, AJobForLocalUsersOnlyLeavesTheQueueEmpty) {
    void *job = hs_OpenQueueJob(0, "pat", 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(hs_AddJobRecipient(job, "quinn"), 1);
    EXPECT_EQ(hs_AddJobRecipient(job, "Quinn@LocalHost"), 1); // the same recipient again
    write_lines(job, message);
    EXPECT_EQ(hs_CloseQueueJob(job), 1);
    hs_DisposeQueueJob(job);
    EXPECT_EQ(names_in(maildrop("quinn"), ".CNM").size(), 1u) << "one copy per recipient";
    // With no remote recipient left, neither the envelope nor the text has a reason to stay.
    EXPECT_TRUE(names_in(queue(), ".JOB").empty());
    EXPECT_TRUE(names_in(queue(), ".MSG").empty());
    EXPECT_TRUE(names_in(queue(), ".TMP").empty());
}

TEST_F(Queue, UnknownLocalNamesStayQueued) {
    void *job = hs_OpenQueueJob(0, "pat", 0);
    ASSERT_NE(job, nullptr);
    // The name is accepted although no such user exists; it is not dropped at commit but stays in
    // the envelope like a remote address.
    EXPECT_EQ(hs_AddJobRecipient(job, "nobody@localhost"), 1);
    write_lines(job, message);
    EXPECT_EQ(hs_CloseQueueJob(job), 1);
    hs_DisposeQueueJob(job);
    auto jobs = names_in(queue(), ".JOB");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(envelope(queue() / jobs[0]), "S pat\nR nobody@localhost\n");
}

TEST_F(Queue, AbandonedJobLeavesNothing) {
    void *job = hs_OpenQueueJob(0, "pat", 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(hs_AddJobRecipient(job, "quinn"), 1);
    write_lines(job, message);
    // No close came before this, so the text already written must go and quinn must receive
    // nothing.
    hs_DisposeQueueJob(job);
    EXPECT_TRUE(names_in(queue(), ".MSG").empty());
    EXPECT_TRUE(names_in(queue(), ".JOB").empty());
    EXPECT_TRUE(names_in(maildrop("quinn"), ".CNM").empty());
}

TEST_F(Queue, JobWithoutRecipientsIsNotQueued) {
    void *job = hs_OpenQueueJob(0, "pat", 0);
    ASSERT_NE(job, nullptr);
    write_lines(job, message);
    // The text alone is not enough: a close without recipients fails and commits nothing.
    EXPECT_EQ(hs_CloseQueueJob(job), 0);
    EXPECT_EQ(hs_CloseQueueJob(job), 0) << "a second close must not commit";
    hs_DisposeQueueJob(job);
    EXPECT_TRUE(names_in(queue(), ".MSG").empty());
    EXPECT_TRUE(names_in(queue(), ".JOB").empty());
}

TEST_F(Queue, EnvelopeTextsWithLineBreaksAreRefused) {
    // The sender is written as one "S " line, so a line break in it would forge a recipient line;
    // the open fails instead and there is no job to dispose.
    EXPECT_EQ(hs_OpenQueueJob(0, "pat\nR evil@x.example", 0), nullptr);
    void *job = hs_OpenQueueJob(0, "pat", 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(hs_AddJobRecipient(job, "a@x.example\r\nR evil@x.example"), 0);
    EXPECT_EQ(hs_AddJobRecipient(job, ""), 0);
    EXPECT_EQ(hs_AddJobRecipient(job, "two words@x.example"), 0);
    EXPECT_EQ(hs_AddJobRecipient(job, nullptr), 0);
    // 1025 characters is one example of a length that is refused; the longest accepted one is not
    // pinned down here.
    EXPECT_EQ(hs_AddJobRecipient(job, std::string(1025, 'a').c_str()), 0);
    // The refusals above must leave the job usable, and the final envelope shows that none of them
    // left a trace in it.
    EXPECT_EQ(hs_AddJobRecipient(job, "ok@x.example"), 1);
    write_lines(job, message);
    EXPECT_EQ(hs_CloseQueueJob(job), 1);
    hs_DisposeQueueJob(job);
    auto jobs = names_in(queue(), ".JOB");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(envelope(queue() / jobs[0]), "S pat\nR ok@x.example\n");
}

TEST_F(Queue, NullJobsAreHarmless) {
    EXPECT_EQ(hs_AddJobRecipient(nullptr, "a@b"), 0);
    EXPECT_EQ(hs_WriteJobText(nullptr, "x"), 0);
    EXPECT_EQ(hs_CloseQueueJob(nullptr), 0);
    // Passes by returning at all, so callers may dispose without checking whether the open
    // succeeded.
    hs_DisposeQueueJob(nullptr);
}

TEST_F(Queue, LargeTextArrivesWhole) {
    void *job = hs_OpenQueueJob(0, "pat", 0);
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(hs_AddJobRecipient(job, "quinn"), 1);
    std::string want = "Subject: big\r\n\r\n";
    ASSERT_EQ(hs_WriteJobText(job, "Subject: big\r\n\r\n"), 1);
    // 997 characters and CR LF make 999 bytes a line; 2000 of them and the 16-byte header come to
    // 1,998,016 bytes.
    std::string line(997, 'x');
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(hs_WriteJobText(job, line.c_str()), 1);
        ASSERT_EQ(hs_WriteJobText(job, "\r\n"), 1);
        want += line + "\r\n";
    }
    ASSERT_EQ(hs_CloseQueueJob(job), 1);
    hs_DisposeQueueJob(job);
    auto names = names_in(maildrop("quinn"), ".CNM");
    ASSERT_EQ(names.size(), 1u);
    // Compared as a bool so that a mismatch does not print two texts of about two megabytes.
    EXPECT_TRUE(without_submission_lines(read_file(maildrop("quinn") / names[0])) == want);
}

} // namespace
} // namespace hostmail_test
