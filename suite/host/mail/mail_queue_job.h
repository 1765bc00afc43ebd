/* The envelope file of a queued job, "QUEUE/<ID>.JOB": one line per field, a letter, a space
 * and the value. "S sender", one "R recipient" per recipient still to be served, and the
 * delivery state: "C <unix time queued>", "A <attempts made>", "N <unix time of the next
 * attempt>", "L <the last failure's reason>". Unknown lines are ignored, missing state
 * lines read as 0 (never tried, due now). The text "<ID>.MSG" beside it never changes.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail_services.h"

namespace host::mail_detail {

struct JobEnvelope {
    std::string sender;
    std::vector<std::string> recipients;
    int64_t created = 0;      // unix time the job was committed
    int attempts = 0;         // failed attempts so far
    int64_t next_attempt = 0; // unix time the job is due again
    std::string last_error;   // one line
};

std::string job_text(const JobEnvelope &job);
// False when the text holds no sender line.
bool parse_job(std::string_view text, JobEnvelope &job);

// The queue's settings (queue_configure), its log (queue_set_log) and the runner's wake-up.
const QueueSettings &queue_settings();
void queue_log(const std::string &line, bool problem = false);
void queue_wake();
// The recipients for a log line, bounded: the first few (each cut to a readable length) and
// how many more there are, so that a job for thousands of recipients still logs one short line.
std::string recipient_list(const std::vector<std::string> &recipients);

// True when `address` is "user" or "user@<a local domain>" (whether or not the user exists).
bool is_local_address(std::string_view address);

} // namespace host::mail_detail
