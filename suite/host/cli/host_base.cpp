/* What every subcommand shares: opening an existing base directory for the mail services.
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

namespace host {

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

} // namespace host
