/* The mail queue's intake. A job is two files in QUEUE/: "<ID>.MSG", the message text, written
 * while the job is open, and "<ID>.JOB", the envelope and delivery state (mail_queue_job.h),
 * written at commit time under a temporary name and renamed: a job exists for the queue
 * runner only once its .JOB file does. At commit, recipients that are local users are
 * delivered into their maildrops at once and taken out of the envelope; a job left without
 * recipients is removed, others stay queued for the runner (mail_queue_run.cpp), which hands
 * remote recipients to the MTA. With remote recipients refused ([Queue] Remote: N), a job
 * naming one is not committed at all. The text gets a trace line naming the user and the
 * client's address, and a Date: and Message-ID: when it has none (mail_submission.h), so
 * that every copy carries them.
 * Security: sender and recipients are client input; control characters are refused so that
 * no text can add lines to the envelope.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "mail_bcc.h"
#include "mail_internal.h"
#include "mail_owner.h"
#include "mail_queue_job.h"
#include "mail_services.h"
#include "mail_submission.h"

namespace host {
using namespace mail_detail;

namespace {

constexpr size_t kMaxAddress = 1024;

struct QueueJob {
    std::string id;       // "XXXXXXXX"
    std::string msg_path; // QUEUE/<id>.MSG
    std::string sender;
    std::vector<std::string> recipients;
    int fd = -1;          // the .MSG file while the job is open
    bool failed = false;  // a write failed: the job cannot be committed
    bool closed = false;  // CloseQueueJob ran
    std::string pending;  // text not yet written to fd
    // The trace line, Date: and Message-ID: of the submission, added as the text comes.
    std::optional<SubmissionStamp> stamp;
};

std::function<std::string()> g_client_lookup; // set before threads start

bool clean_text(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool flush_pending(QueueJob &job) {
    if (!job.pending.empty()) {
        if (!base::write_all(job.fd, job.pending.data(), job.pending.size()))
            job.failed = true;
        job.pending.clear();
    }
    return !job.failed;
}

std::string envelope_text(const QueueJob &job, const std::vector<std::string> &recipients) {
    JobEnvelope envelope;
    envelope.sender = job.sender;
    envelope.recipients = recipients;
    envelope.created = static_cast<int64_t>(::time(nullptr));
    return job_text(envelope);
}

// The local user an address names: "user" or "user@<a local domain>".
std::optional<UserRecord> local_recipient(std::string_view address) {
    UserRecord user;
    std::string error;
    auto at = address.rfind('@');
    if (at != std::string_view::npos) {
        if (!is_local_domain(address.substr(at + 1)))
            return std::nullopt;
        // A directory may know the whole address as one of a user's mail addresses.
        if (lookup_user(address, user, error, true) == UserAnswer::found)
            return user;
        address = address.substr(0, at);
    }
    // Unknown, or a source unavailable: the queue's run decides (returned or retried).
    if (lookup_user(address, user, error, true) != UserAnswer::found)
        return std::nullopt;
    return user;
}

bool deliver_job_text(const QueueJob &job, const UserRecord &user) {
    std::string dir = user_maildrop(user);
    if (dir.empty())
        return false;
    int fd = open_regular(job.msg_path, O_RDONLY);
    if (fd < 0)
        return false;
    std::string name, error;
    bool unusable = false;
    bool ok = deliver_into(dir, {}, without_bcc(fd), name, error, unusable);
    ::close(fd);
    return ok;
}

void remove_job_files(const QueueJob &job) {
    std::string job_path = queue_root() + "/" + job.id + ".JOB";
    ::unlink(job_path.c_str());
    ::unlink(job.msg_path.c_str());
}

} // namespace

void queue_set_client_lookup(std::function<std::string()> lookup) { g_client_lookup = std::move(lookup); }

void *hs_OpenQueueJob(int, const char *sender, int) noexcept {
    try {
        if (base_dir().empty())
            return nullptr;
        std::string from = sender ? sender : "";
        if (from.size() > kMaxAddress || !clean_text(from))
            return nullptr;
        std::string dir = queue_root();
        if (!ensure_directory(dir, 0700))
            return nullptr;
        auto job = std::make_unique<QueueJob>();
        job->sender = std::move(from);
        std::string name = place_sequenced(dir, "MSG", [&](const std::string &path) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno;
            adopt_server_owner(fd, path, base_dir());
            job->fd = fd;
            job->msg_path = path;
            return 0;
        });
        if (name.empty())
            return nullptr;
        job->id = name.substr(0, name.find('.'));
        Submission submission{job->sender, g_client_lookup ? g_client_lookup() : std::string(),
                              queue_settings().domain, job->id};
        if (submission.server.empty())
            submission.server = machine_name();
        job->stamp.emplace(submission);
        return job.release();
    } catch (...) {
        return nullptr;
    }
}

int hs_AddJobRecipient(void *handle, const char *address) noexcept {
    try {
        auto *job = static_cast<QueueJob *>(handle);
        if (!job || job->closed || !address)
            return 0;
        std::string_view a = address;
        if (a.empty() || a.size() > kMaxAddress || !clean_text(a) || a.find(' ') != std::string_view::npos)
            return 0;
        for (const auto &r : job->recipients)
            if (iequals(r, a))
                return 1; // each recipient gets one copy
        job->recipients.emplace_back(a);
        return 1;
    } catch (...) {
        return 0;
    }
}

int hs_WriteJobText(void *handle, const char *text) noexcept {
    try {
        auto *job = static_cast<QueueJob *>(handle);
        if (!job || job->closed || job->failed || !text)
            return 0;
        job->stamp->feed(text, job->pending);
        if (job->pending.size() >= (1u << 16) && !flush_pending(*job))
            return 0;
        return 1;
    } catch (...) {
        if (handle)
            static_cast<QueueJob *>(handle)->failed = true;
        return 0;
    }
}

int hs_CloseQueueJob(void *handle) noexcept {
    auto *job = static_cast<QueueJob *>(handle);
    if (!job || job->closed)
        return 0;
    job->closed = true;
    try {
        job->stamp->finish(job->pending);
        bool ok = flush_pending(*job) && ::fsync(job->fd) == 0;
        // The job's lock (mail_queue_run.cpp) is held until the commit is complete, so that
        // the queue runner never attempts a job whose local recipients are still being served.
        (void)::flock(job->fd, LOCK_EX);
        struct Closer {
            int &fd;
            ~Closer() {
                if (fd >= 0)
                    ::close(fd);
                fd = -1;
            }
        } closer{job->fd};
        if (!ok || job->recipients.empty()) {
            ::unlink(job->msg_path.c_str()); // nothing to deliver, or a broken text
            queue_log("job " + job->id + " from " + job->sender + " not queued: " +
                          (ok ? "no recipient" : "its text could not be stored"),
                      true);
            return 0;
        }
        if (!queue_settings().remote)
            for (const auto &r : job->recipients)
                if (!is_local_address(r)) {
                    // The whole message is refused, so that no recipient gets it and the
                    // client is told it failed.
                    ::unlink(job->msg_path.c_str());
                    queue_log("job " + job->id + " from " + job->sender + " refused: remote recipient " + recipient_list({r}) +
                                  " (remote recipients are refused by the setting [Queue] Remote)",
                              true);
                    return 0;
                }
        std::string job_path = queue_root() + "/" + job->id + ".JOB", error;
        if (!replace_file(job_path, envelope_text(*job, job->recipients), 0600, error)) {
            ::unlink(job->msg_path.c_str());
            return 0;
        }
        // Committed. Local recipients are served now; the rest stay in the envelope.
        // Two addresses of one user ("pat", "Pat@localhost") give that user one copy.
        std::vector<std::string> remaining, served;
        for (const auto &r : job->recipients) {
            auto user = local_recipient(r);
            if (!user) {
                remaining.push_back(r);
                continue;
            }
            bool done = false;
            for (const auto &s : served)
                done = done || s == user->name;
            if (!done && !deliver_job_text(*job, *user)) {
                queue_log("job " + job->id + ": local delivery to " + user->name + " failed; kept for a retry", true);
                remaining.push_back(r);
                continue;
            }
            if (!done) {
                served.push_back(user->name);
                queue_log("job " + job->id + " from " + job->sender + ": delivered to local user " + user->name);
            }
        }
        if (remaining.empty())
            remove_job_files(*job);
        else if (remaining.size() != job->recipients.size())
            (void)replace_file(job_path, envelope_text(*job, remaining), 0600, error);
        if (!remaining.empty()) {
            queue_log("job " + job->id + " from " + job->sender + " queued for " + recipient_list(remaining));
            queue_wake();
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

void hs_DisposeQueueJob(void *handle) noexcept {
    auto *job = static_cast<QueueJob *>(handle);
    if (!job)
        return;
    if (!job->closed) {
        // Abandoned before commit: its text goes away.
        if (job->fd >= 0)
            ::close(job->fd);
        ::unlink(job->msg_path.c_str());
    }
    delete job;
}

} // namespace host
