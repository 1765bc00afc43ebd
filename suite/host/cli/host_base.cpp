/* What every subcommand shares: opening an existing base directory for the mail services,
 * and the one way errors reach standard error.
 */
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_commands.h"
#include "host_ini.h"
#include "host_privileges.h"
#include "host_user_sources.h"
#include "mail_owner.h"
#include "mail_services.h"
#include "platform/baselib.h"
#include "host_setting_table.h"

namespace host {

int fail(const std::string &message) {
    std::fprintf(stderr, "corvane: %s\n", message.c_str());
    return 1;
}

bool open_base(const std::string &base, std::string &error, bool read_only) {
    struct stat st {};
    if (::stat((base + "/CORVANE.INI").c_str(), &st) != 0) {
        // Only a missing file means "not a base directory"; anything else is the real cause.
        if (errno == ENOENT)
            error = "not a Corvane base directory (no CORVANE.INI): " + base;
        else
            error = "cannot open the base directory " + base + ": " + std::strerror(errno);
        return false;
    }
    // Started as root, a subcommand works as the server's user from here on, so that nothing
    // a non-root user can write or name in the base directory (a link in a maildrop or the
    // queue, the queue's Sendmail) acts with root's rights.
    if (::geteuid() == 0 && !read_only) {
        RunAs run_as;
        if (!command_account(base, run_as, error))
            return false;
        if (!run_as.user.empty() && !privileges_drop(run_as, false, error)) {
            error = "cannot run as the server's user " + run_as.user + ": " + error;
            return false;
        }
    }
    pth_set_base(base.c_str());
    mail_services_init(base.c_str());
    // user@MYNAME is a local user, never mail for the MTA.
    mail_set_local_domains({configured_server_name(base + "/CORVANE.INI")});
    configure_server_user(base + "/CORVANE.INI");
    configure_login_aliases(base, base + "/CORVANE.INI");
    // Users from the directory or PAM too, read as the account the command now runs as.
    if (!read_only && !configure_user_sources(base + "/CORVANE.INI", error))
        return false;
    return true;
}

void configure_login_aliases(const std::string &base, const std::string &ini_path) {
    std::string file;
    for (auto &[key, value] : ini_section_values(ini_path, "CorvaneP"))
        if (strcasecmp(key.c_str(), "POPALIAS_FILE") == 0)
            file = value; // the last line counts, as the module reads its settings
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
    for (auto &[key, value] : ini_section_values(ini_path, "GENERAL"))
        if (host_key_is(key, host_key("GENERAL", "MYNAME")) && !value.empty())
            return value;
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "localhost";
}

} // namespace host
