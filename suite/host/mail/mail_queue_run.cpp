/* The queue's outbound side: attempts for queued jobs (local recipients into their maildrops,
 * remote ones through the local MTA's sendmail interface), retries with a doubling delay,
 * delivery status notifications to the sender for recipients that fail for good or outlive
 * the job's lifetime, the runner thread of the server, and the administrator's list, show
 * and delete. A job is worked on under an exclusive lock of its .MSG file, so a server and a
 * `corvane queue flush` never attempt one job at once.
 * Security: recipients and the sender reach sendmail as separate arguments after "--" (no
 * shell, and no address can pass for an option); the envelope refuses control characters;
 * no copy keeps a Bcc: field (mail_bcc.h); before each hand-off the sendmail gate decides
 * whether this process may execute the program at all (as root: only what root alone controls).
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <set>
#include <thread>

#include "mail_bcc.h"
#include "mail_internal.h"
#include "mail_queue_job.h"
#include "mail_services.h"

// Works through the queued jobs, from a background thread or on request. queue_run lists the
// envelopes, skips those not yet due, locks each job and calls attempt, which delivers to local
// users, passes the remote recipients to run_sendmail and reports final failures through
// return_to_sender. What is left is written back with a later due time, or the job's two files are
// removed. The settings are copied once per pass under their mutex, while g_woken carries a
// wake-up to the thread. The lock on the .MSG file must be held for the whole of an attempt or a
// deletion.
extern char **environ;

namespace host {
using namespace mail_detail;

namespace {

std::mutex g_settings_mutex;
QueueSettings g_settings;
std::function<void(const std::string &, bool)> g_log;
std::function<bool(const std::string &, std::string &, std::string &)> g_sendmail_gate;

std::mutex g_wake_mutex;
std::condition_variable g_wake;
// Remembers a wake-up that arrives while the runner is busy, when nobody is waiting on the
// condition variable; guarded by g_wake_mutex.
bool g_woken = false;

int64_t now() { return static_cast<int64_t>(::time(nullptr)); }

// The id becomes part of a file name, so only digits and capital letters pass: "../X" fails on its
// first character, and no id can lead out of the queue directory.
bool valid_id(const std::string &id) {
    if (id.empty() || id.size() > 16)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

std::string job_path(const std::string &id) { return queue_root() + "/" + id + ".JOB"; }
std::string msg_path(const std::string &id) { return queue_root() + "/" + id + ".MSG"; }

bool read_whole(const std::string &path, std::string &out) {
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0)
        return false;
    out.clear();
    char buf[16384];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

// The lock of one job: the .MSG file, which is never replaced while the job exists.
class JobLock {
public:
    JobLock(const std::string &id, bool wait) {
        fd_ = open_regular(msg_path(id), O_RDONLY);
        not_a_file_ = fd_ < 0 && (errno == ELOOP || errno == EINVAL);
        if (fd_ >= 0 && ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~JobLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    JobLock(const JobLock &) = delete;
    JobLock &operator=(const JobLock &) = delete;
    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The .MSG is a symbolic link or not a regular file: the job is never attempted.
    bool not_a_file() const { return not_a_file_; }

private:
    int fd_ = -1;
    bool not_a_file_ = false;
};

// Says once per job and process that its text is not a regular file.
void report_not_a_file(const std::string &id) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    if (reported.insert(id).second)
        queue_log("job " + id + ": " + msg_path(id) +
                      " is a symbolic link or not a regular file; the job is left alone (remove it with "
                      "`corvane queue delete " + id + "`)",
                  true);
}

std::string sender_address(const std::string &sender, const QueueSettings &settings) {
    if (sender.find('@') != std::string::npos || settings.domain.empty())
        return sender;
    return sender + "@" + settings.domain;
}

// Whether the configured sendmail may run now, and under which name (the gate's answer; every
// program as named when no gate is set). A refusal goes to the log once until the gate lets a
// program through again, however many jobs and attempts meet it.
bool sendmail_allowed(const QueueSettings &settings, std::string &run, std::string &why) {
    static std::mutex mutex;
    static std::string reported;
    if (!g_sendmail_gate) {
        run = settings.sendmail;
        return true;
    }
    const bool allowed = g_sendmail_gate(settings.sendmail, run, why);
    std::lock_guard lock(mutex);
    if (allowed) {
        reported.clear();
    } else if (why != reported) {
        reported = why;
        queue_log(why + "; the jobs for remote recipients wait in the queue", true);
    }
    return allowed;
}

// The result of one sendmail run.
struct MtaResult {
    bool ok = false;
    // Stays false for timeouts, signals and failures to start, so those are tried again.
    bool permanent = false; // the MTA refused for good: retrying cannot help
    std::string reason;
};

// A started sendmail: its process, the pipe to its standard input and a reader of what it
// wrote (its standard output and error share one unlinked file).
struct SendmailRun {
    pid_t pid = -1;
    int input = -1;
    int output = -1; // -1 when the file could not be opened again for reading
};

// Starts "sendmail -i -f SENDER -- RCPT..." (the program sees the configured name as its
// argv[0]; `program` is the file executed, the gate's name for it). False with `reason`.
bool start_sendmail(const QueueSettings &settings, const std::string &program, const std::string &from,
                    const std::vector<std::string> &to, SendmailRun &run, std::string &reason) {
    std::vector<std::string> args = {settings.sendmail, "-i", "-f", from, "--"};
    args.insert(args.end(), to.begin(), to.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    std::string out_path;
    int out = create_temp_file(queue_root(), "OUT", 0600, out_path);
    if (out < 0) {
        ::close(in[0]);
        ::close(in[1]);
        reason = std::string("cannot create a file in the queue: ") + std::strerror(errno);
        return false;
    }
    // Read back through the descriptor, never the name: the file it names may change.
    int out_reader = ::open(("/proc/self/fd/" + std::to_string(out)).c_str(), O_RDONLY | O_CLOEXEC);
    ::unlink(out_path.c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out);
    if (rc != 0) {
        ::close(in[1]);
        if (out_reader >= 0)
            ::close(out_reader);
        reason = "cannot run " + settings.sendmail + ": " + std::strerror(rc);
        return false;
    }
    run = SendmailRun{pid, in[1], out_reader};
    return true;
}

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds until `deadline`, 0 once it has passed.
int ms_left(Deadline deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, ms.count()));
}

// How feeding the message went.
struct Feed {
    bool fed = true;        // all of it was written (false: the command stopped reading)
    bool timed_out = false; // the deadline passed first
};

// Writes `chunk` to the non-blocking `input`, waiting for room no longer than the deadline.
bool send_chunk(int input, const std::string &chunk, Deadline deadline, Feed &feed) {
    size_t done = 0;
    while (done < chunk.size()) {
        ssize_t w = ::write(input, chunk.data() + done, chunk.size() - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{input, POLLOUT, 0};
            if (::poll(&p, 1, ms_left(deadline)) <= 0) {
                feed.timed_out = true;
                return false;
            }
            continue;
        }
        feed.fed = false; // the command stopped reading: its exit status says why
        return false;
    }
    return true;
}

// Feeds the message (without its Bcc lines) to `input`, CR LF as LF, never waiting past the
// deadline, then closes `input`. A sendmail that stops reading gives EPIPE here, never a
// SIGPIPE that ends the process.
Feed feed_message(int input, int msg_fd, Deadline deadline) {
    Feed feed;
    ::fcntl(input, F_SETFL, O_NONBLOCK);
    sigset_t pipe_signal, saved_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved_mask);
    ByteReader read = ::lseek(msg_fd, 0, SEEK_SET) == 0 ? without_bcc(msg_fd) : ByteReader();
    if (!read)
        feed.fed = false;
    char buf[16384];
    std::string chunk;
    bool carry_cr = false; // a CR at the end of one read, its LF perhaps at the start of the next
    while (feed.fed && !feed.timed_out) {
        long n = read(buf, sizeof buf);
        if (n < 0) {
            feed.fed = false;
            break;
        }
        chunk.clear();
        if (carry_cr && (n == 0 || buf[0] != '\n'))
            chunk += '\r';
        carry_cr = false;
        for (long i = 0; i < n; ++i) {
            if (buf[i] == '\r') {
                if (i + 1 == n)
                    carry_cr = true;
                else if (buf[i + 1] != '\n')
                    chunk += '\r';
                continue; // CR LF becomes LF
            }
            chunk += buf[i];
        }
        if (!send_chunk(input, chunk, deadline, feed) || n == 0)
            break;
    }
    ::close(input);
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    return feed;
}

// Waits for the process to end; once the deadline has passed (or feeding timed out) it is
// killed, and `timed_out` is set. Its wait status.
int wait_for_sendmail(pid_t pid, Deadline deadline, bool &timed_out) {
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            break;
        if (got < 0 && errno != EINTR)
            break;
        if (timed_out || ms_left(deadline) == 0) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            (void)::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// The start of what the command wrote, one line of printable text (closes `reader`).
std::string sendmail_output(int reader) {
    std::string output;
    char text[512];
    ssize_t got = reader >= 0 ? ::pread(reader, text, sizeof text - 1, 0) : -1;
    if (got > 0)
        output.assign(text, static_cast<size_t>(got));
    if (reader >= 0)
        ::close(reader);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
        output.pop_back();
    for (char &c : output)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return output;
}

// The run's result from how it ended.
MtaResult sendmail_result(const QueueSettings &settings, int status, const Feed &feed, const std::string &output) {
    MtaResult result;
    if (feed.timed_out) {
        result.reason = settings.sendmail + " did not finish within " +
                        std::to_string(settings.sendmail_timeout_seconds) + " seconds";
        return result;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && feed.fed) {
        result.ok = true;
        return result;
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        result.reason = settings.sendmail + " exited with status " + std::to_string(code);
        // sysexits: the MTA refused the addresses or the message; anything else may pass.
        result.permanent = code == EX_USAGE || code == EX_DATAERR || code == EX_NOUSER || code == EX_NOHOST ||
                           code == EX_NOPERM;
    } else if (WIFSIGNALED(status)) {
        result.reason = settings.sendmail + " was ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        result.reason = settings.sendmail + " did not read the whole message";
    }
    if (!output.empty())
        result.reason += ": " + output;
    return result;
}

// Runs "sendmail -i -f SENDER -- RCPT..." with the message on standard input (line ends as
// LF, as the interface expects), bounded in time: start, feed, wait, judge.
MtaResult run_sendmail(const QueueSettings &settings, const std::string &program, const std::string &from,
                       const std::vector<std::string> &to, int msg_fd) {
    SendmailRun run;
    std::string reason;
    if (!start_sendmail(settings, program, from, to, run, reason))
        return MtaResult{false, false, reason};
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.sendmail_timeout_seconds);
    Feed feed = feed_message(run.input, msg_fd, deadline);
    const int status = wait_for_sendmail(run.pid, deadline, feed.timed_out);
    return sendmail_result(settings, status, feed, sendmail_output(run.output));
}

// The argument bytes one sendmail run may give its recipients: what the system allows for
// the arguments and the environment of a new program, less the environment, the other
// arguments and some room, and never more than kBatchBytes (an MTA reads its arguments
// into memory too).
size_t recipient_budget(const QueueSettings &settings, const std::string &from) {
    constexpr size_t kBatchBytes = 256 * 1024, kRoom = 4096;
    long limit = ::sysconf(_SC_ARG_MAX);
    size_t used = settings.sendmail.size() + from.size() + 16 + 6 * sizeof(char *);
    for (char **e = environ; e && *e; ++e)
        used += std::strlen(*e) + 1 + sizeof(char *);
    size_t allowed = limit > 0 ? static_cast<size_t>(limit) : 128 * 1024;
    return allowed > used + kRoom ? std::min(allowed - used - kRoom, kBatchBytes) : 0;
}

// The recipients in runs of sendmail whose arguments fit in `budget` bytes (each recipient
// costs its text, its NUL and its pointer); every run takes at least one recipient.
std::vector<std::vector<std::string>> sendmail_batches(const std::vector<std::string> &recipients, size_t budget) {
    std::vector<std::vector<std::string>> batches;
    size_t used = 0;
    for (const auto &r : recipients) {
        const size_t cost = r.size() + 1 + sizeof(char *);
        if (batches.empty() || (used + cost > budget && !batches.back().empty())) {
            batches.emplace_back();
            used = 0;
        }
        batches.back().push_back(r);
        used += cost;
    }
    return batches;
}

std::string rfc822_headers(int msg_fd) {
    std::string head;
    char buf[8192];
    off_t offset = 0;
    while (head.size() < 65536) {
        // pread takes its own offset and leaves the position of the shared descriptor alone.
        ssize_t n = ::pread(msg_fd, buf, sizeof buf, offset);
        if (n <= 0)
            break;
        offset += n;
        head.append(buf, static_cast<size_t>(n));
        size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Keeps the line end of the last header and drops the blank line: in "A:
            // b\r\n\r\nbody" the match is at 4, so 6 bytes remain. Without a blank line, what was
            // read is returned once it reaches 65536 bytes or the file ends.
            head.resize(end + 2);
            return head;
        }
    }
    return head;
}

// Returns `failed` recipients to the sender as a delivery status notification (RFC 3464),
// delivered into the sender's maildrop (XMIT senders are local users).
void return_to_sender(const std::string &id, const JobEnvelope &job, const std::vector<std::string> &failed,
                      const std::string &reason, const char *status, int msg_fd, const QueueSettings &settings) {
    const std::string host_name = settings.domain.empty() ? "localhost" : settings.domain;
    char date[64];
    if (hs_MakeDateHeader(date, sizeof date) != 1)
        date[0] = '\0';
    std::string boundary = "=_corvane_" + id;
    std::string text = "From: Mail Delivery System <MAILER-DAEMON@" + host_name + ">\r\n";
    text += "To: " + sender_address(job.sender, settings) + "\r\n";
    text += "Subject: Undelivered Mail Returned to Sender\r\n";
    if (date[0])
        text += std::string(date) + "\r\n";
    text += "Auto-Submitted: auto-replied\r\nMIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/report; report-type=delivery-status; boundary=\"" + boundary + "\"\r\n\r\n";
    text += "--" + boundary + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    text += "This is the mail system at " + host_name + ".\r\n\r\n";
    text += "Your message (queue job " + id + ") could not be delivered to:\r\n";
    for (const auto &r : failed)
        text += "    " + r + "\r\n";
    text += "\r\nReason: " + reason + "\r\n\r\n";
    text += "--" + boundary + "\r\nContent-Type: message/delivery-status\r\n\r\n";
    text += "Reporting-MTA: dns; " + host_name + "\r\n";
    text += "X-Corvane-Queue-ID: " + id + "\r\n\r\n";
    for (const auto &r : failed) {
        text += "Final-Recipient: rfc822; " + r + "\r\nAction: failed\r\nStatus: " + std::string(status) + "\r\n";
        text += "Diagnostic-Code: x-unix; " + reason + "\r\n\r\n";
    }
    text += "--" + boundary + "\r\nContent-Type: text/rfc822-headers\r\n\r\n";
    text += rfc822_headers(msg_fd);
    text += "\r\n--" + boundary + "--\r\n";

    std::string local = job.sender;
    auto at = local.rfind('@');
    if (at != std::string::npos && is_local_domain(std::string_view(local).substr(at + 1)))
        local.resize(at);
    std::string stored, error;
    if (deliver_text(local, text, stored, error))
        queue_log("job " + id + ": returned to the sender " + job.sender + " (" + recipient_list(failed) + "): " + reason, true);
    else
        queue_log("job " + id + ": cannot return to the sender " + job.sender + ": " + error, true);
}

// One attempt for the job `id`, its lock held.
void attempt(const std::string &id, int msg_fd, const QueueSettings &settings) {
    std::string text;
    JobEnvelope job;
    if (!read_whole(job_path(id), text) || !parse_job(text, job))
        return; // gone, or not committed yet
    if (job.created == 0) {
        struct stat st {};
        job.created = ::fstat(msg_fd, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : now();
    }
    std::vector<std::string> remote, remaining, refused;
    std::string last_error;
    std::string program, why; // the sendmail to execute, or why this process may not
    bool held = false;        // the remote recipients wait for a sendmail this process may run
    for (const auto &r : job.recipients) {
        if (!is_local_address(r)) {
            remote.push_back(r);
            continue;
        }
        std::string user = r.substr(0, r.rfind('@') == std::string::npos ? r.size() : r.rfind('@'));
        std::string stored, error;
        DeliverFailure failure = DeliverFailure::none;
        if (::lseek(msg_fd, 0, SEEK_SET) == 0 &&
            deliver_to_user(user, DeliverEnvelope{}, without_bcc(msg_fd), stored, error, failure)) {
            queue_log("job " + id + ": delivered to local user " + user);
            continue;
        }
        if (failure == DeliverFailure::unknown_user) {
            refused.push_back(r);
            continue;
        }
        last_error = "local delivery to " + user + ": " + error;
        remaining.push_back(r);
    }
    if (!refused.empty())
        return_to_sender(id, job, refused, "no such user here", "5.1.1", msg_fd, settings);

    if (!remote.empty() && !settings.remote) {
        return_to_sender(id, job, remote, "remote recipients are refused here", "5.7.1", msg_fd, settings);
    } else if (!remote.empty() && !sendmail_allowed(settings, program, why)) {
        held = true;
        last_error = why;
        remaining.insert(remaining.end(), remote.begin(), remote.end());
    } else if (!remote.empty()) {
        // In runs within the system's argument limit. A temporary failure keeps the runs
        // after it for the next attempt: the MTA is likely to refuse them just the same.
        const std::string from = sender_address(job.sender, settings);
        std::vector<std::pair<std::string, std::vector<std::string>>> refusals; // reason, recipients
        bool deferred = false;
        for (auto &batch : sendmail_batches(remote, recipient_budget(settings, from))) {
            if (deferred) {
                remaining.insert(remaining.end(), batch.begin(), batch.end());
                continue;
            }
            MtaResult mta = run_sendmail(settings, program, from, batch, msg_fd);
            if (mta.ok) {
                queue_log("job " + id + ": handed to the MTA (" + settings.sendmail + ") for " + recipient_list(batch));
            } else if (mta.permanent) {
                queue_log("job " + id + ": the MTA refused " + recipient_list(batch) + ": " + mta.reason, true);
                if (refusals.empty() || refusals.back().first != mta.reason)
                    refusals.emplace_back(mta.reason, std::vector<std::string>{});
                auto &refused_here = refusals.back().second;
                refused_here.insert(refused_here.end(), batch.begin(), batch.end());
            } else {
                last_error = mta.reason;
                remaining.insert(remaining.end(), batch.begin(), batch.end());
                deferred = true;
            }
        }
        for (const auto &[reason, recipients] : refusals)
            return_to_sender(id, job, recipients, reason, "5.0.0", msg_fd, settings);
    }

    if (remaining.empty()) {
        ::unlink(job_path(id).c_str());
        ::unlink(msg_path(id).c_str());
        queue_log("job " + id + ": done, removed from the queue");
        return;
    }
    int64_t t = now();
    job.recipients = remaining;
    job.last_error = last_error;
    std::string error;
    if (held) {
        // Not an attempt: nothing was tried, so nothing is counted, ended or returned. The
        // refusal is in the log already; the job looks again after the first retry delay.
        job.next_attempt = t + std::max(settings.retry_seconds, 1);
        if (!replace_file(job_path(id), job_text(job), 0600, error))
            queue_log("job " + id + ": cannot record the wait: " + error, true);
        return;
    }
    if (t - job.created >= settings.lifetime_seconds) {
        queue_log("job " + id + ": undeliverable for " + std::to_string(t - job.created) +
                      " seconds, the lifetime of " + std::to_string(settings.lifetime_seconds) + ": " + last_error,
                  true);
        return_to_sender(id, job, remaining,
                         "not delivered within " + std::to_string(settings.lifetime_seconds) +
                             " seconds; the last attempt said: " + last_error,
                         "4.4.7", msg_fd, settings);
        ::unlink(job_path(id).c_str());
        ::unlink(msg_path(id).c_str());
        return;
    }
    job.attempts += 1;
    int64_t delay = settings.retry_seconds;
    for (int i = 1; i < job.attempts && delay < settings.retry_max_seconds; ++i)
        delay *= 2;
    delay = std::min<int64_t>(std::max<int64_t>(delay, 1), std::max(settings.retry_max_seconds, 1));
    job.next_attempt = t + delay;
    if (!replace_file(job_path(id), job_text(job), 0600, error))
        queue_log("job " + id + ": cannot record the attempt: " + error, true);
    queue_log("job " + id + ": attempt " + std::to_string(job.attempts) + " failed for " + recipient_list(remaining) + ": " +
              last_error + "; next attempt in " + std::to_string(delay) + " seconds",
              true);
}

// Lists only names ending in ".JOB", so a text whose job is still open is not seen. A directory
// that cannot be opened gives an empty list, and sorting makes the order the same on each pass.
std::vector<std::string> job_ids() {
    std::vector<std::string> ids;
    DIR *d = ::opendir(queue_root().c_str());
    if (!d)
        return ids;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".JOB") == 0)
            ids.push_back(name.substr(0, name.size() - 4));
    }
    ::closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool load_entry(const std::string &id, QueueEntry &entry) {
    std::string text;
    JobEnvelope job;
    if (!read_whole(job_path(id), text) || !parse_job(text, job))
        return false;
    entry = QueueEntry{};
    entry.id = id;
    entry.sender = job.sender;
    entry.recipients = job.recipients;
    entry.created = job.created;
    entry.next_attempt = job.next_attempt;
    entry.attempts = job.attempts;
    entry.last_error = job.last_error;
    struct stat st {};
    if (::lstat(msg_path(id).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        entry.size = static_cast<int64_t>(st.st_size);
    return true;
}

} // namespace

namespace mail_detail {

const QueueSettings &queue_settings() { return g_settings; }

void queue_log(const std::string &line, bool problem) {
    if (g_log)
        g_log(line, problem);
    else
        std::fprintf(stderr, "queue: %s\n", line.c_str());
}

void queue_wake() {
    {
        // The flag is set under the mutex so that the change cannot fall between the runner's test
        // of it and its wait.
        std::lock_guard lock(g_wake_mutex);
        g_woken = true;
    }
    g_wake.notify_one();
}

} // namespace mail_detail

void queue_configure(const QueueSettings &settings) {
    std::lock_guard lock(g_settings_mutex);
    g_settings = settings;
}

void queue_set_log(std::function<void(const std::string &line, bool problem)> log) { g_log = std::move(log); }

void queue_set_sendmail_gate(std::function<bool(const std::string &program, std::string &run, std::string &why)> gate) {
    g_sendmail_gate = std::move(gate);
}

bool queue_list(std::vector<QueueEntry> &out, std::string &error) {
    out.clear();
    if (base_dir().empty()) {
        error = "mail services not initialised";
        return false;
    }
    struct stat st {};
    // A queue directory that does not exist yet counts as an empty queue, not an error.
    if (::stat(queue_root().c_str(), &st) != 0 && errno != ENOENT) {
        error = "cannot read " + queue_root() + ": " + std::strerror(errno);
        return false;
    }
    for (const auto &id : job_ids()) {
        QueueEntry e;
        // A job can be finished between the listing and this read; it is then left out without an
        // error.
        if (load_entry(id, e))
            out.push_back(std::move(e));
    }
    return true;
}

bool queue_show(const std::string &id, QueueEntry &entry, std::string &text, std::string &error) {
    // The id is checked first, before it is used in any path.
    if (!valid_id(id) || !load_entry(id, entry)) {
        error = "no such job: " + id;
        return false;
    }
    if (!read_whole(msg_path(id), text)) {
        error = "cannot read " + msg_path(id) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool queue_delete(const std::string &id, std::string &error) {
    if (!valid_id(id)) {
        error = "no such job: " + id;
        return false;
    }
    JobLock lock(id, true);
    struct stat st {};
    // A job whose text is no regular file can only be removed (unlink removes a link itself).
    if ((!lock.held() && !lock.not_a_file()) || ::lstat(job_path(id).c_str(), &st) != 0) {
        error = "no such job: " + id;
        return false;
    }
    if (::unlink(job_path(id).c_str()) != 0) {
        error = "cannot remove " + job_path(id) + ": " + std::strerror(errno);
        return false;
    }
    ::unlink(msg_path(id).c_str());
    queue_log("job " + id + ": deleted by the administrator");
    return true;
}

int queue_run(bool force) {
    QueueSettings settings;
    {
        std::lock_guard lock(g_settings_mutex);
        settings = g_settings;
    }
    int attempted = 0;
    for (const auto &id : job_ids()) {
        QueueEntry entry;
        if (!load_entry(id, entry) || (!force && entry.next_attempt > now()))
            continue;
        JobLock lock(id, false);
        if (lock.not_a_file())
            report_not_a_file(id);
        if (!lock.held())
            continue; // being attempted elsewhere, or not a job to attempt
        attempt(id, lock.fd(), settings);
        ++attempted;
    }
    return attempted;
}

void queue_runner_start() {
    // The thread is detached and its loop has no exit, so it runs until the process ends.
    std::thread([] {
        for (;;) {
            (void)queue_run(false);
            std::unique_lock lock(g_wake_mutex);
            // The timeout of one second is what finds retries that have become due, since nothing
            // signals those. A wake-up set during the pass makes the predicate true at once and
            // skips the wait.
            g_wake.wait_for(lock, std::chrono::seconds(1), [] { return g_woken; });
            // Cleared under the mutex before the next pass, so a wake-up that comes during that
            // pass sets it again and is not lost.
            g_woken = false;
        }
    }).detach();
}

} // namespace host
