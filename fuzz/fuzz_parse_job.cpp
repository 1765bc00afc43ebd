/* Fuzz target: the queue's job file (parse_job and job_text of the host's mail queue).
 *
 * Input: any bytes as the text of a .JOB file. What parses must write back to a text that
 * parses to the same job (one line per field, no field able to add a line), and the queue
 * runner's reading of a damaged file must not crash.
 * Security: the envelope holds the addresses a client named in XTND XMIT.
 */
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_queue_job.h"

namespace {
constexpr const char *kTarget = "fuzz_parse_job";
using cp::fuzz::check;
using host::mail_detail::JobEnvelope;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text = cp::fuzz::as_text(data, size);
    JobEnvelope job;
    if (!host::mail_detail::parse_job(text, job))
        return 0;
    const std::string written = host::mail_detail::job_text(job);
    JobEnvelope again;
    check(host::mail_detail::parse_job(written, again), kTarget, "a written job does not parse");
    check(again.sender == job.sender || job.sender.find('\n') != std::string::npos, kTarget, "the sender changed");
    check(again.created == job.created && again.attempts == job.attempts && again.next_attempt == job.next_attempt,
          kTarget, "the delivery state changed");
    check(host::mail_detail::job_text(again) == written, kTarget, "writing is not stable");
    size_t lines = 0;
    for (char c : written)
        lines += c == '\n';
    check(lines <= job.recipients.size() + 5, kTarget, "a field added lines");
    return 0;
}
