/* Fuzz target: the queue's job files reader (QUEUE/<ID>.JOB through parse_job) and writer.
 *
 * Input: the job file (any bytes). Reading what job_text writes for a parsed job must give
 * the same envelope but for the last failure, which is kept as one line (its text then reads
 * back unchanged); a file without a sender line is not a job.
 * Security: the queue directory is the server's, but a job's recipients came from clients.
 */
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_queue_job.h"

namespace {

constexpr const char *kTarget = "fuzz_queue_job";
using cp::fuzz::check;
namespace md = host::mail_detail;

bool same_envelope(const md::JobEnvelope &a, const md::JobEnvelope &b) {
    return a.sender == b.sender && a.recipients == b.recipients && a.created == b.created &&
           a.attempts == b.attempts && a.next_attempt == b.next_attempt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    md::JobEnvelope job;
    if (!md::parse_job(cp::fuzz::as_text(data, size), job))
        return 0;
    const std::string written = md::job_text(job);
    md::JobEnvelope again;
    check(md::parse_job(written, again), kTarget, "a written job has no sender");
    check(same_envelope(job, again), kTarget, "a written job reads back as another envelope");
    md::JobEnvelope third;
    check(md::parse_job(md::job_text(again), third) && same_envelope(again, third) &&
              third.last_error == again.last_error,
          kTarget, "a job written twice changes");
    return 0;
}
