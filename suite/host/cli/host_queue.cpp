/* `corvane queue list|show ID|delete ID|flush` and the queue's settings, the [Queue] section
 * of CORVANE.INI:
 *   Sendmail : /usr/sbin/sendmail   the MTA's sendmail interface for remote recipients
 *   Remote : Y                      N refuses messages with a remote recipient
 *   Retry : 300                     seconds before the first retry; doubled each time
 *   Retry_Max : 14400               the longest delay between attempts
 *   Lifetime : 432000               seconds a job may stay; then it returns to the sender
 *   Sendmail_Timeout : 300          a sendmail run taking longer is ended and retried
 * A process running as root (serve without [Host] User, queue flush in root's base directory)
 * runs the Sendmail only when root alone controls it and CORVANE.INI (root_may_run_sendmail).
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
#include "host_setting_table.h"

namespace host {
namespace {

bool seconds_value(const std::string &key, const std::string &value, int &out, std::string &error) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || v < 1 || v > INT_MAX) {
        error = "[Queue] " + key + ": \"" + value + "\" is not a number of seconds (1 or more)";
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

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

bool load_queue_settings(const std::string &ini_path, const std::string &server_name, std::string &error) {
    QueueSettings s;
    // Root runs the Sendmail only if root alone could have named and placed it: the settings
    // are judged as they are read (taking them back later takes a restart), the program at
    // each run.
    std::string ini_others;
    if (controlled_only_by(ini_path, 0, 0, ini_others))
        ini_others.clear();
    if (!read_queue_settings(ini_path, server_name, s, error))
        return false;
    queue_configure(s);
    queue_set_sendmail_gate([ini_path, ini_others](const std::string &program, std::string &run, std::string &why) {
        if (::geteuid() != 0) {
            run = program;
            return true;
        }
        return root_may_run_sendmail(ini_path, ini_others, program, run, why);
    });
    return true;
}

bool read_queue_settings(const std::string &ini_path, const std::string &server_name, QueueSettings &s,
                         std::string &error) {
    s = QueueSettings{};
    s.domain = server_name;
    for (auto &[key, value] : ini_section_values(ini_path, "Queue")) {
        if (host_key_is(key, host_key("Queue", "Sendmail"))) {
            s.sendmail = value;
        } else if (host_key_is(key, host_key("Queue", "Remote"))) {
            if (strcasecmp(value.c_str(), "Y") != 0 && strcasecmp(value.c_str(), "N") != 0) {
                error = "[Queue] Remote: \"" + value + "\" is neither Y nor N";
                return false;
            }
            s.remote = strcasecmp(value.c_str(), "Y") == 0;
        } else if (host_key_is(key, host_key("Queue", "Retry"))) {
            if (!seconds_value(key, value, s.retry_seconds, error))
                return false;
        } else if (host_key_is(key, host_key("Queue", "Retry_Max"))) {
            if (!seconds_value(key, value, s.retry_max_seconds, error))
                return false;
        } else if (host_key_is(key, host_key("Queue", "Lifetime"))) {
            if (!seconds_value(key, value, s.lifetime_seconds, error))
                return false;
        } else if (host_key_is(key, host_key("Queue", "Sendmail_Timeout"))) {
            if (!seconds_value(key, value, s.sendmail_timeout_seconds, error))
                return false;
        } else {
            error = "[Queue] " + key + ": unknown setting";
            return false;
        }
    }
    if (s.sendmail.empty() || s.sendmail.front() != '/') {
        error = "[Queue] Sendmail: \"" + s.sendmail + "\" is not an absolute path";
        return false;
    }
    return true;
}

int run_queue(const std::string &base, const std::string &action, const std::string &id) {
    std::string error;
    if (!open_base(base, error))
        return fail(error);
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
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (action == "delete")
        return queue_delete(id, error) ? 0 : fail(error);
    if (action == "flush") {
        signal(SIGPIPE, SIG_IGN); // a sendmail that stops reading is a failed attempt
        int n = queue_run(true);
        std::printf("%d job%s attempted\n", n, n == 1 ? "" : "s");
        return 0;
    }
    return fail("unknown queue action " + action);
}

} // namespace host
