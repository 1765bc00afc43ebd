/* `corvane queue list|show ID|delete ID|flush` (the queue's settings: host_mail_settings.h).
 */
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host_commands.h"
#include "host_ini.h"
#include "host_privileges.h"
#include "host_trusted_files.h"
#include "mail_services.h"

namespace host {
namespace {

// Formats a Unix time as UTC, so 86400 gives "1970-01-02 00:00:00Z". Zero or a negative value
// gives "now", which print_entry relies on for a next attempt that has no later time set.
std::string when(int64_t t) {
    if (t <= 0)
        return "now";
    char text[32];
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    gmtime_r(&tt, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &tm);
    return text;
}

void print_entry(const QueueEntry &e) {
    std::printf("%s  %lld bytes  queued %s  from %s\n", e.id.c_str(), static_cast<long long>(e.size),
                when(e.created).c_str(), e.sender.c_str());
    for (const auto &r : e.recipients)
        std::printf("    to %s\n", r.c_str());
    std::printf("    %d failed attempt%s, next attempt %s\n", e.attempts, e.attempts == 1 ? "" : "s",
                when(e.next_attempt).c_str());
    if (!e.last_error.empty())
        std::printf("    last failure: %s\n", e.last_error.c_str());
}

} // namespace

// Each action runs only after the base is open and the queue settings are loaded, so an error in
// either is reported before an unknown action is. `id` matters only to show and delete. Returns 0,
// or the 1 that fail() gives.
int run_queue(const std::string &base, const std::string &action, const std::string &id) {
    std::string error;
    if (!open_base(base, error))
        return fail(error);
    // Read after open_base, which gives up root's rights, so CORVANE.INI must be readable by the
    // user the process then runs as.
    if (!load_queue_settings(base + "/CORVANE.INI", configured_server_name(base + "/CORVANE.INI"), error))
        return fail(error);
    queue_set_log([](const std::string &line, bool) { std::printf("%s\n", line.c_str()); });
    if (action == "list") {
        std::vector<QueueEntry> jobs;
        if (!queue_list(jobs, error))
            return fail(error);
        for (const auto &e : jobs)
            print_entry(e);
        std::printf("%zu job%s queued\n", jobs.size(), jobs.size() == 1 ? "" : "s");
        return 0;
    }
    if (action == "show") {
        QueueEntry e;
        std::string text;
        if (!queue_show(id, e, text, error))
            return fail(error);
        print_entry(e);
        std::printf("\n");
        // Written by length, since "%s" would stop at the first NUL byte in a message.
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (action == "delete")
        return queue_delete(id, error) ? 0 : fail(error);
    if (action == "flush") {
        signal(SIGPIPE, SIG_IGN); // a sendmail that stops reading is a failed attempt
        int n = queue_run(true);
        // The exit code is 0 whatever n is, so a script cannot tell from it whether mail went out.
        std::printf("%d job%s attempted\n", n, n == 1 ? "" : "s");
        return 0;
    }
    return fail("unknown queue action " + action);
}

} // namespace host
