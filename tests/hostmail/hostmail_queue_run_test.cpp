/* The queue's outbound side against a stand-in sendmail (a shell script that records its
 * arguments and input and exits as told): hand-over, retries with a doubling delay, returns
 * to the sender for good failures and after the lifetime, refusal of remote recipients, and
 * jobs that wait while the sendmail gate refuses the program.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <sstream>

#include "hostmail_fixture.h"
#include "mail_bcc.h"
#include "mail_queue_job.h"

namespace hostmail_test {
namespace {

// Runs submissions through the queue with a shell script in the MTA's place, and checks what
// leaves, what stays queued and what comes back to pat. A typical test writes the script, submits
// with queue_one, drives queue_run and then reads three places: the files the script left under
// the base directory, the job as queue_show reports it, and the collected log. The queue's
// settings, log callback and gate belong to the process and not to the fixture, so SetUp installs
// them for each test and TearDown takes them out again. Tests that change settings must call
// queue_configure again before they submit. Two tests outside the fixture feed the job file parser
// and the Bcc filter directly.
class QueueRun : public MailBase {
protected:
    void SetUp() override {
        // Must come first: it makes the base directory that add_user writes to and that the
        // script's path is built from.
        MailBase::SetUp();
        add_user("pat", "pw");
        // The callback holds this fixture's address, so TearDown has to remove it before the
        // fixture goes away.
        host::queue_set_log(
            [this](const std::string &line, bool problem) { log += (problem ? "! " : "") + line + "\n"; });
        // Only the path is set here. Until a test writes a script there, no program exists, which
        // the "no sendmail program" case relies on.
        settings.sendmail = base + "/sendmail";
        settings.retry_seconds = 60;
        settings.retry_max_seconds = 200;
        settings.domain = "pop.test";
        host::queue_configure(settings);
    }
    // Removes the callbacks before the directory: the log callback points into this fixture, and a
    // gate may refer to locals of a test body that has already ended.
    void TearDown() override {
        host::queue_set_log(nullptr);
        host::queue_set_sendmail_gate(nullptr);
        host::queue_configure(host::QueueSettings{});
        MailBase::TearDown();
    }
    // The stand-in: records "$@" and standard input, prints `say` and exits with `code`.
    // `reads` false: it answers without reading the message, as an MTA may.
    void stand_in(int code, const std::string &say = "", bool reads = true) {
        // Opening truncates, so a second script in the same test replaces the first.
        std::ofstream f(settings.sendmail);
        // One argument per line, so a test can compare the whole argument list as text. The single
        // > keeps only the last run's arguments; the test with several runs writes its own script
        // that appends.
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << base << "/args\n";
        if (reads)
            f << "cat > " << base << "/stdin\n";
        // The text goes between single quotes in the script, so `say` must not contain one. It is
        // printed to standard error, and the tests expect it after the exit status in last_error.
        if (!say.empty())
            f << "echo '" << say << "' >&2\n";
        f << "exit " << code << "\n";
        // Closed before the script is used: the text must be on disk in full, and a system may
        // refuse to execute a file that is still open for writing.
        f.close();
        ASSERT_EQ(::chmod(settings.sendmail.c_str(), 0755), 0);
    }
    // Submits one message as pat through the hs_ calls and returns its job id, or an empty string
    // when the commit failed or nothing stayed queued, as with local recipients only. `extra_body`
    // lengthens the body by about that many bytes.
    std::string queue_one(const std::vector<std::string> &recipients, size_t extra_body = 0) {
        void *job = host::hs_OpenQueueJob(0, "pat", 0);
        EXPECT_NE(job, nullptr);
        for (const auto &r : recipients)
            EXPECT_EQ(host::hs_AddJobRecipient(job, r.c_str()), 1);
        // The last line starts with two dots on purpose: it has to reach the MTA unchanged, with
        // no dot removed or added on the way.
        for (const char *line : {"From: pat@pop.test", "To: far@remote.example", "Subject: out", "", "body", "..dot"}) {
            EXPECT_EQ(host::hs_WriteJobText(job, line), 1);
            EXPECT_EQ(host::hs_WriteJobText(job, "\r\n"), 1);
        }
        // Each line is 62 letters plus CR LF, 64 bytes, so 1 << 20 gives 16384 lines; a remainder
        // below 64 is dropped.
        for (size_t i = 0; i < extra_body / 64; ++i)
            EXPECT_EQ(host::hs_WriteJobText(job, (std::string(62, 'x') + "\r\n").c_str()), 1);
        int committed = host::hs_CloseQueueJob(job);
        host::hs_DisposeQueueJob(job);
        std::vector<host::QueueEntry> jobs;
        std::string error;
        EXPECT_TRUE(host::queue_list(jobs, error)) << error;
        // Takes the last job listed as the one just made, so tests with several jobs depend on
        // queue_list giving the newest last.
        return committed && !jobs.empty() ? jobs.back().id : std::string();
    }
    // Moves the job's queueing time into the past, as if it had waited for a day.
    void queued_long_ago(const std::string &id) {
        fs::path job = fs::path(base) / "QUEUE" / (id + ".JOB");
        std::string text = read_file(job), out;
        // The leading newline ties the match to the start of a line, so a "C " inside an address
        // or a reason is not taken for the queueing time.
        size_t c = text.find("\nC ");
        ASSERT_NE(c, std::string::npos) << text;
        // The search starts one past the match, which itself begins with a newline. The tail
        // copied below keeps the newline that ends the C line.
        size_t end = text.find('\n', c + 1);
        out = text.substr(0, c) + "\nC " + std::to_string(::time(nullptr) - 86400) + text.substr(end);
        std::ofstream(job, std::ios::trunc) << out;
    }
    // For jobs that must still be there: a missing one fails the test. queued() asks the same
    // question without failing.
    host::QueueEntry entry(const std::string &id) {
        host::QueueEntry e;
        std::string text, error;
        EXPECT_TRUE(host::queue_show(id, e, text, error)) << error;
        return e;
    }
    bool queued(const std::string &id) {
        host::QueueEntry e;
        std::string text, error;
        return host::queue_show(id, e, text, error);
    }
    // The returned messages in pat's maildrop.
    std::vector<std::string> returns() {
        // Takes in every message of the maildrop, so a local delivery to pat counts as well;
        // RemoteRecipientsCanBeRefused makes use of that. The suffix leaves out the maildrop's
        // other files, such as CORVANE.SEQ.
        std::vector<std::string> out;
        for (const auto &n : names_in(maildrop("pat"), ".CNM"))
            out.push_back(read_file(maildrop("pat") / n));
        return out;
    }
    host::QueueSettings settings;
    // Lines pile up for the life of the fixture object; SetUp does not clear them, so a test that
    // calls it again still sees the earlier ones.
    std::string log;
};

TEST_F(QueueRun, HandsRemoteRecipientsToSendmail) {
    stand_in(0);
    std::string id = queue_one({"far@remote.example", "other@remote.example"});
    ASSERT_FALSE(id.empty());
    // With false only jobs that are due are tried; a fresh job is due at once.
    EXPECT_EQ(host::queue_run(false), 1);
    // The -- ends the options, so a recipient that begins with a dash cannot be read as one. Both
    // recipients travel in a single run.
    EXPECT_EQ(read_file(fs::path(base) / "args"),
              "-i\n-f\npat@pop.test\n--\nfar@remote.example\nother@remote.example\n");
    EXPECT_EQ(without_submission_lines(read_file(fs::path(base) / "stdin")),
              "From: pat@pop.test\nTo: far@remote.example\nSubject: out\n\nbody\n..dot\n")
        << "the sendmail interface takes LF line ends; -i keeps a lone dot line as text";
    EXPECT_FALSE(queued(id));
    EXPECT_NE(log.find("handed to the MTA"), std::string::npos) << log;
    EXPECT_TRUE(returns().empty());
}

TEST_F(QueueRun, FailuresAreRetriedWithADoublingDelay) {
    stand_in(75, "queue file write error");
    std::string id = queue_one({"far@remote.example"});
    ASSERT_FALSE(id.empty());
    struct Step {
        int attempts;
        int64_t delay; // seconds to the next attempt
    } steps[] = {{1, 60}, {2, 120}, {3, 200}, {4, 200}};
    // With 60 to start and 200 as the most, the delays are 60, then 120, then 240 cut to 200, and
    // 200 from there on.
    for (const auto &step : steps) {
        // Read before the run, so the delay can be checked exactly from below; the 5 seconds above
        // leave room for a slow run.
        int64_t before = static_cast<int64_t>(::time(nullptr));
        // True tries the job although its next attempt lies ahead; otherwise each step would have
        // to wait out the delay.
        EXPECT_EQ(host::queue_run(true), 1);
        host::QueueEntry e = entry(id);
        EXPECT_EQ(e.attempts, step.attempts);
        EXPECT_GE(e.next_attempt, before + step.delay) << "attempt " << step.attempts;
        EXPECT_LE(e.next_attempt, before + step.delay + 5) << "attempt " << step.attempts;
        EXPECT_NE(e.last_error.find("exited with status 75: queue file write error"), std::string::npos)
            << e.last_error;
    }
    EXPECT_EQ(host::queue_run(false), 0) << "not due yet";
    EXPECT_TRUE(returns().empty());
    EXPECT_NE(log.find("! job " + id + ": attempt 4 failed for far@remote.example"), std::string::npos)
        << "a failed attempt is a problem line:\n" << log;
}

TEST_F(QueueRun, UndeliverableMailReturnsToTheSender) {
    struct Case {
        const char *label;
        int code;                // the stand-in's exit status (-1: no sendmail at all)
        int lifetime;            // seconds
        int runs;                // queue runs before the return
        const char *status;      // the DSN's Status field
        const char *diagnostic;  // a part of the reason
    } cases[] = {
        {"refused for good by the MTA", 67, 3600, 1, "5.0.0", "exited with status 67"},
        {"lifetime over while failing", 75, 1, 1, "4.4.7", "not delivered within 1 seconds"},
        {"no sendmail program", -1, 1, 1, "4.4.7", "cannot run"},
    };
    for (const auto &c : cases) {
        // Each case gets a new base directory, and with it an empty queue and maildrop, so exactly
        // one return can be expected. The path in settings.sendmail follows the new directory,
        // while the log runs on from case to case.
        TearDown();
        SetUp();
        settings.lifetime_seconds = c.lifetime;
        host::queue_configure(settings);
        if (c.code >= 0)
            stand_in(c.code);
        std::string id = queue_one({"far@remote.example"});
        ASSERT_FALSE(id.empty()) << c.label;
        // Dated a day back, the job is past its lifetime of 1 second at the first attempt, with no
        // need to sleep. The case with status 67 keeps its hour and must return at once all the
        // same.
        if (c.lifetime <= 1)
            queued_long_ago(id);
        for (int i = 0; i < c.runs; ++i)
            host::queue_run(true);
        EXPECT_FALSE(queued(id)) << c.label;
        auto back = returns();
        ASSERT_EQ(back.size(), 1u) << c.label << "\n" << log;
        const std::string &dsn = back[0];
        EXPECT_NE(dsn.find("Content-Type: multipart/report; report-type=delivery-status"), std::string::npos)
            << c.label;
        EXPECT_NE(dsn.find("To: pat@pop.test\r\n"), std::string::npos) << c.label;
        // Matched as one string, so the three fields must stand together and in this order for the
        // recipient.
        EXPECT_NE(dsn.find("Final-Recipient: rfc822; far@remote.example\r\nAction: failed\r\nStatus: " +
                           std::string(c.status)),
                  std::string::npos)
            << c.label << "\n" << dsn;
        EXPECT_NE(dsn.find(c.diagnostic), std::string::npos) << c.label << "\n" << dsn;
        EXPECT_NE(dsn.find("Subject: out\r\n"), std::string::npos) << c.label << ": the original headers";
        EXPECT_EQ(dsn.find("\r\nbody\r\n"), std::string::npos) << c.label << ": not the body";
    }
}

TEST_F(QueueRun, JobsWaitUnreturnedWhileTheGateRefusesTheSendmail) {
    stand_in(0);
    settings.lifetime_seconds = 1;
    host::queue_configure(settings);
    bool allow = false;
    std::vector<std::string> asked;
    // Hands back the program to run and a reason on each call, even when it refuses; the return
    // value alone decides. `allow` is captured by reference so that the test can change the answer
    // between runs.
    host::queue_set_sendmail_gate([&](const std::string &program, std::string &run, std::string &why) {
        asked.push_back(program);
        run = program;
        why = "refusing to run " + program + " as root: it is not root's";
        return allow;
    });
    const std::string first = queue_one({"far@remote.example"}), second = queue_one({"other@remote.example"});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    for (const std::string &id : {first, second})
        queued_long_ago(id); // past the lifetime: only a real attempt may end it
    const std::string refusal = "! refusing to run " + settings.sendmail + " as root: it is not root's";
    // Counts the refusal in the log with its "! " in front, so only problem lines are found.
    auto said = [&] {
        size_t n = 0;
        for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1))
            ++n;
        return n;
    };
    // Three runs over two jobs make the six questions checked below. A job that is held back still
    // counts in the result of queue_run.
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(host::queue_run(true), 2);
    EXPECT_EQ(asked, std::vector<std::string>(6, settings.sendmail)) << "asked before every hand-off";
    EXPECT_FALSE(fs::exists(fs::path(base) / "args")) << "the refused program never ran";
    for (const std::string &id : {first, second}) {
        host::QueueEntry e = entry(id);
        EXPECT_EQ(e.attempts, 0) << "nothing was tried";
        EXPECT_EQ(e.last_error, "refusing to run " + settings.sendmail + " as root: it is not root's");
    }
    EXPECT_TRUE(returns().empty()) << log;
    // A refusal moves the next attempt ahead although the attempt count stays 0.
    EXPECT_EQ(host::queue_run(false), 0) << "a waiting job looks again after the retry delay";
    EXPECT_EQ(said(), 1u) << "said once, not per job or attempt:\n" << log;

    // Allowed again, the jobs leave; a later refusal is said again.
    allow = true;
    // Both jobs are long past their lifetime, yet an attempt that succeeds is a hand-over and not
    // a return.
    EXPECT_EQ(host::queue_run(true), 2);
    EXPECT_FALSE(queued(first));
    EXPECT_FALSE(queued(second));
    EXPECT_TRUE(returns().empty());
    allow = false;
    ASSERT_FALSE(queue_one({"far@remote.example"}).empty());
    EXPECT_EQ(host::queue_run(true), 1);
    // The hand-over in between makes the same refusal news again, so the count goes from 1 to 2.
    EXPECT_EQ(said(), 2u) << log;
}

TEST_F(QueueRun, AnMtaThatStopsReadingIsAFailedAttempt) {
    // Larger than a pipe holds: the queue's writes meet a closed pipe, which must neither end
    // the process nor count as a hand-over.
    stand_in(75, "no thanks", false);
    std::string id = queue_one({"far@remote.example"}, 1 << 20);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(host::queue_run(true), 1);
    host::QueueEntry e = entry(id);
    EXPECT_EQ(e.attempts, 1);
    // The script's status and words must be the reason given, not the failed write that the queue
    // meets first.
    EXPECT_NE(e.last_error.find("status 75: no thanks"), std::string::npos) << e.last_error;
}

TEST_F(QueueRun, ASendmailThatHangsIsEndedAndRetried) {
    settings.sendmail_timeout_seconds = 1;
    host::queue_configure(settings);
    {
        std::ofstream f(settings.sendmail);
        // exec puts sleep in the shell's place, so the process the queue started is the one that
        // hangs. A child of the shell could outlive it and hold the inherited pipe ends open.
        f << "#!/bin/sh\nexec sleep 30\n";
    }
    ASSERT_EQ(::chmod(settings.sendmail.c_str(), 0755), 0);
    std::string id = queue_one({"far@remote.example"});
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(host::queue_run(true), 1);
    host::QueueEntry e = entry(id);
    EXPECT_EQ(e.attempts, 1);
    EXPECT_NE(e.last_error.find("did not finish within 1 seconds"), std::string::npos) << e.last_error;
}

// Thousands of long recipients are more than one program's arguments may hold: they go to
// the MTA in several runs, each within the system's limit, every recipient exactly once, and
// the queue's log lines stay short.
TEST_F(QueueRun, ManyLongRecipientsGoToTheMtaInRunsWithinTheArgumentLimit) {
    {
        std::ofstream f(settings.sendmail);
        // For each run the script adds up the length of every argument plus one for its closing
        // zero byte, and appends "count bytes" to the runs file.
        f << "#!/bin/sh\nn=0\nfor a in \"$@\"; do n=$((n + ${#a} + 1)); done\n"
          << "echo \"$# $n\" >> " << base << "/runs\n"
          << "printf '%s\\n' \"$@\" >> " << base << "/args\ncat > /dev/null\n";
    }
    ASSERT_EQ(::chmod(settings.sendmail.c_str(), 0755), 0);
    std::vector<std::string> recipients;
    // Counting from 10000 keeps every number at five digits and every address different. An
    // address is 5 + 990 + 15 = 1010 characters, so all 5000 take 5,055,000 bytes with their zero
    // bytes, more than the 2 MiB common on Linux.
    for (int i = 0; i < 5000; ++i)
        recipients.push_back(std::to_string(10000 + i) + std::string(990, 'x') + "@remote.example");
    std::string id = queue_one(recipients);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(host::queue_run(true), 1);
    EXPECT_FALSE(queued(id)) << log.substr(0, 2000);

    std::istringstream runs(read_file(fs::path(base) / "runs"));
    const long limit = ::sysconf(_SC_ARG_MAX);
    int count = 0, given = 0, args = 0;
    long bytes = 0;
    while (runs >> args >> bytes) {
        ++count;
        given += args - 4; // -i -f SENDER --
        EXPECT_LT(bytes, limit) << "run " << count;
    }
    EXPECT_GT(count, 1);
    EXPECT_EQ(given, 5000);
    std::vector<std::string> got, want = recipients;
    std::istringstream lines(read_file(fs::path(base) / "args"));
    for (std::string line; std::getline(lines, line);)
        if (line.find("@remote.example") != std::string::npos)
            got.push_back(line);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    // Equal sorted lists rule out both a lost recipient and one given twice. Comparing inside
    // EXPECT_TRUE keeps a failure from printing megabytes of addresses.
    EXPECT_TRUE(got == want) << "each recipient once: " << got.size() << " given";
    std::istringstream logged(log);
    for (std::string line; std::getline(logged, line);)
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
    // Five recipients are named and the other 4995 only counted, which keeps the line short.
    EXPECT_NE(log.find(" and 4995 more"), std::string::npos) << log.substr(0, 2000);
}

TEST_F(QueueRun, RemoteRecipientsCanBeRefused) {
    settings.remote = false;
    host::queue_configure(settings);
    stand_in(0);
    // hs_AddJobRecipient still answers 1 for both recipients; the refusal falls on the submission
    // as a whole, with no job left behind.
    EXPECT_EQ(queue_one({"pat", "far@remote.example"}), "") << "the whole message is refused";
    EXPECT_TRUE(names_in(fs::path(base) / "QUEUE", ".MSG").empty());
    EXPECT_TRUE(names_in(fs::path(base) / "QUEUE", ".JOB").empty());
    EXPECT_TRUE(returns().empty()) << "not even the local copy";
    EXPECT_NE(log.find("refused: remote recipient far@remote.example"), std::string::npos) << log;
    (void)queue_one({"pat"});
    // The message is in the maildrop without a queue_run, so local delivery belongs to the
    // submission itself.
    EXPECT_EQ(returns().size(), 1u) << "local recipients are still served";
}

TEST_F(QueueRun, DeleteRemovesAJobWithoutAReturn) {
    stand_in(75);
    std::string id = queue_one({"far@remote.example"});
    ASSERT_FALSE(id.empty());
    std::string error;
    // An id is part of a file name under QUEUE, so one that climbs out of that directory must be
    // turned down. The next id has an acceptable form but no job, and the message checked is the
    // one for that.
    EXPECT_FALSE(host::queue_delete("../CORVANE", error));
    EXPECT_FALSE(host::queue_delete("ZZZZZZZZ", error));
    EXPECT_NE(error.find("no such job"), std::string::npos);
    EXPECT_TRUE(host::queue_delete(id, error)) << error;
    EXPECT_FALSE(queued(id));
    EXPECT_TRUE(names_in(fs::path(base) / "QUEUE", ".MSG").empty());
    // Forced, the run would try any job still there; 0 shows that nothing was left to fail and be
    // returned later.
    EXPECT_EQ(host::queue_run(true), 0);
    EXPECT_TRUE(returns().empty());
}

// A job file has one letter, a blank and a value per line: S sender, R a recipient, C created, A
// attempts, N next attempt, L last error. Only the sender is required; missing state reads as 0 or
// empty, and the last line may lack its newline.
TEST(JobFile, ReadsWhatItWritesAndOlderForms) {
    using host::mail_detail::JobEnvelope;
    struct Case {
        const char *label;
        std::string text;
        bool ok;
        JobEnvelope want;
    } cases[] = {
        {"full state", "S pat\nR a@x\nR b@y\nC 100\nA 2\nN 160\nL sendmail exited with status 75\n", true,
         {"pat", {"a@x", "b@y"}, 100, 2, 160, "sendmail exited with status 75"}},
        {"written before the state lines", "S pat\nR a@x\n", true, {"pat", {"a@x"}, 0, 0, 0, ""}},
        {"unknown and short lines ignored", "S pat\nX what\n\nR\nR a@x", true, {"pat", {"a@x"}, 0, 0, 0, ""}},
        {"no sender", "R a@x\n", false, {}},
    };
    for (const auto &c : cases) {
        JobEnvelope got;
        EXPECT_EQ(host::mail_detail::parse_job(c.text, got), c.ok) << c.label;
        if (!c.ok)
            continue;
        EXPECT_EQ(got.sender, c.want.sender) << c.label;
        EXPECT_EQ(got.recipients, c.want.recipients) << c.label;
        EXPECT_EQ(got.created, c.want.created) << c.label;
        EXPECT_EQ(got.attempts, c.want.attempts) << c.label;
        EXPECT_EQ(got.next_attempt, c.want.next_attempt) << c.label;
        EXPECT_EQ(got.last_error, c.want.last_error) << c.label;
        // Writing, reading and writing again must give the same text, so a field that only one of
        // the two functions knows about shows up here.
        JobEnvelope again;
        ASSERT_TRUE(host::mail_detail::parse_job(host::mail_detail::job_text(got), again)) << c.label;
        EXPECT_EQ(host::mail_detail::job_text(again), host::mail_detail::job_text(got)) << c.label;
    }
    // A reason with line breaks stays one line, so it cannot add envelope lines.
    JobEnvelope job{"pat", {"a@x"}, 1, 1, 2, "bad\nR evil@x"};
    JobEnvelope back;
    ASSERT_TRUE(host::mail_detail::parse_job(host::mail_detail::job_text(job), back));
    // Written as it stands, the reason would put "R evil@x" on a line of its own, and the parser
    // would take it for a second recipient.
    EXPECT_EQ(back.recipients, std::vector<std::string>{"a@x"});
}

// Drops Bcc fields with their continuation lines up to the empty line that ends the header, in any
// letter case, and passes the rest through unchanged, line ends included.
TEST(BccFilter, BlindRecipientsLeaveTheHeaderOnly) {
    struct Case {
        const char *label;
        std::string in, want;
    } cases[] = {
        {"a Bcc field", "To: a@x\r\nBcc: b@y\r\nSubject: s\r\n\r\nbody\r\n", "To: a@x\r\nSubject: s\r\n\r\nbody\r\n"},
        {"with continuation lines", "BCC: b@y,\r\n\tc@z,\r\n  d@w\r\nTo: a@x\r\n\r\nb\r\n", "To: a@x\r\n\r\nb\r\n"},
        {"blanks before the colon", "bcc : b@y\r\nTo: a@x\r\n\r\n", "To: a@x\r\n\r\n"},
        {"an empty Bcc", "Bcc:\r\nTo: a@x\r\n\r\n", "To: a@x\r\n\r\n"},
        {"other fields that start alike", "Bccx: 1\r\nBc: 2\r\nX-Bcc: 3\r\n\r\n",
         "Bccx: 1\r\nBc: 2\r\nX-Bcc: 3\r\n\r\n"},
        {"Bcc in the body stays", "To: a@x\r\n\r\nBcc: b@y\r\n", "To: a@x\r\n\r\nBcc: b@y\r\n"},
        {"LF line ends", "Bcc: b@y\nTo: a@x\n\nBcc: body\n", "To: a@x\n\nBcc: body\n"},
        {"a header without body or end", "To: a@x\r\nBcc: b@y", "To: a@x\r\n"},
        {"the continuation of a kept field", "To: a@x,\r\n b@y\r\nBcc: c@z\r\n\r\n", "To: a@x,\r\n b@y\r\n\r\n"},
    };
    for (const auto &c : cases) {
        // Whole, and one byte at a time: the result may not depend on how the text arrives.
        for (size_t piece : {c.in.size() + 1, size_t{1}}) {
            // A new filter for each pass, because it carries its place in the text from one feed
            // to the next. Byte by byte, "Bcc" alone decides nothing: "Bcc:" is dropped but
            // "Bccx:" stays.
            host::mail_detail::BccFilter filter;
            std::string out;
            for (size_t i = 0; i < c.in.size(); i += piece)
                filter.feed(std::string_view(c.in).substr(i, piece), out);
            // Needed when the text stops inside the header: "To: a@x\r\nBcc: b@y" has no line end
            // to close the last field, and it must still be dropped.
            filter.finish(out);
            EXPECT_EQ(out, c.want) << c.label << " (pieces of " << piece << ")";
        }
    }
}

TEST_F(QueueRun, NoCopyShowsTheBlindRecipients) {
    add_user("quinn", "pw");
    stand_in(0);
    void *job = host::hs_OpenQueueJob(0, "pat", 0);
    ASSERT_NE(job, nullptr);
    // One local and one remote recipient, so both ways out of the queue are checked. They are
    // named here and not taken from the Bcc line, which is only text to be removed.
    for (const char *r : {"quinn", "far@remote.example"})
        EXPECT_EQ(host::hs_AddJobRecipient(job, r), 1);
    for (const char *line : {"To: someone@else.example", "Bcc: quinn, far@remote.example", "Subject: blind", "",
                             "Bcc: in the body"}) {
        EXPECT_EQ(host::hs_WriteJobText(job, line), 1);
        EXPECT_EQ(host::hs_WriteJobText(job, "\r\n"), 1);
    }
    EXPECT_EQ(host::hs_CloseQueueJob(job), 1);
    host::hs_DisposeQueueJob(job);
    EXPECT_EQ(host::queue_run(true), 1);
    auto names = names_in(maildrop("quinn"), ".CNM");
    ASSERT_EQ(names.size(), 1u);
    // The local copy keeps CR LF while the MTA's copy has LF; in both, the line that looks like a
    // Bcc field after the empty line is body text and stays.
    EXPECT_EQ(without_submission_lines(read_file(maildrop("quinn") / names[0])),
              "To: someone@else.example\r\nSubject: blind\r\n\r\nBcc: in the body\r\n");
    EXPECT_EQ(without_submission_lines(read_file(fs::path(base) / "stdin")),
              "To: someone@else.example\nSubject: blind\n\nBcc: in the body\n");
}

} // namespace
} // namespace hostmail_test
