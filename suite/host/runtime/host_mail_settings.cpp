/* The mail services' settings from CORVANE.INI (host_mail_settings.h): the server's user, the
 * login alias file, the server name and the queue's [Queue] section.
 */
#include "host_mail_settings.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host_ini.h"
#include "host_setting_table.h"
#include "host_privileges.h"
#include "host_trusted_files.h"
#include "mail_owner.h"

namespace host {
namespace {

// Turns sections of the INI file into settings for the queue, the server's user, the login aliases
// and the server name. load_queue_settings has read_queue_settings parse and check [Queue], with
// seconds_value for the durations, and configures the queue only once all of it is accepted. The
// other functions stand alone: each scans one section and falls back to an empty value or the host
// name when its key is absent.
bool seconds_value(const std::string &key, const std::string &value, int &out, std::string &error) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "300s" leaves end at the 's' and is
    // refused. errno was cleared above because strtol sets it on overflow but does not reset it on
    // success. The INT_MAX bound keeps the cast below lossless.
    if (value.empty() || *end != '\0' || errno != 0 || v < 1 || v > INT_MAX) {
        error = "[Queue] " + key + ": \"" + value + "\" is not a number of seconds (1 or more)";
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

} // namespace

bool load_queue_settings(const std::string &ini_path, const std::string &server_name, std::string &error) {
    QueueSettings s;
    // Root runs the Sendmail only if root alone could have named and placed it: the settings
    // are judged as they are read (taking them back later takes a restart), the program at
    // each run.
    std::string ini_others;
    // Empty text stands for a file that root alone controls; otherwise it keeps what
    // controlled_only_by reported, for the gate below to pass on.
    if (controlled_only_by(ini_path, 0, 0, ini_others))
        ini_others.clear();
    if (!read_queue_settings(ini_path, server_name, s, error))
        return false;
    queue_configure(s);
    // Both strings are captured by copy because the gate is called after this function has
    // returned. The user is asked for at each run, so a process that is no longer root by then
    // runs the program as configured.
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
    // Starting from the defaults means that keys missing from the section keep them and nothing
    // from an earlier read survives. After a false return the settings may be partly filled.
    s = QueueSettings{};
    s.domain = server_name;
    for (auto &[key, value] : ini_section_values(ini_path, "Queue")) {
        if (host_key_is(key, host_key("Queue", "Sendmail"))) {
            s.sendmail = value;
        } else if (host_key_is(key, host_key("Queue", "Remote"))) {
            // Case does not matter, but the whole value must match: "yes" is an error, not a
            // silent N.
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
            // A misspelt key stops the load, so its setting cannot quietly stay at the default.
            error = "[Queue] " + key + ": unknown setting";
            return false;
        }
    }
    // Tested after the loop so that the default path is checked as well when there is no Sendmail
    // line.
    if (s.sendmail.empty() || s.sendmail.front() != '/') {
        error = "[Queue] Sendmail: \"" + s.sendmail + "\" is not an absolute path";
        return false;
    }
    return true;
}

void configure_login_aliases(const std::string &base, const std::string &ini_path) {
    std::string file;
    for (auto &[key, value] : ini_section_values(ini_path, "CorvaneP"))
        if (strcasecmp(key.c_str(), "POPALIAS_FILE") == 0)
            file = value; // the last line counts, as the module reads its settings
    // With base "/srv/mail", both "base:alias" and "alias" become "/srv/mail/alias"; a full path
    // is kept, and an empty name is passed on as empty.
    if (strncasecmp(file.c_str(), "base:", 5) == 0)
        file = base + "/" + file.substr(5);
    else if (!file.empty() && file.front() != '/')
        file = base + "/" + file;
    mail_set_login_alias_file(file);
}

void configure_server_user(const std::string &ini_path) {
    std::string user, group;
    for (auto &[key, value] : ini_section_values(ini_path, "Host")) {
        if (host_key_is(key, host_key("Host", "User")))
            user = value;
        else if (host_key_is(key, host_key("Host", "Group")))
            group = value;
    }
    set_server_user(user, group);
}

std::string configured_server_name(const std::string &ini_path) {
    // The first MYNAME that is not empty wins here.
    for (auto &[key, value] : ini_section_values(ini_path, "GENERAL"))
        if (host_key_is(key, host_key("GENERAL", "MYNAME")) && !value.empty())
            return value;
    // The zeroed last byte is never offered to gethostname, so the name stays terminated even if
    // it is cut short.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "localhost";
}

} // namespace host
