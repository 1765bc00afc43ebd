/* The drop from root to the configured user and the check of what others can write.
 * Security: the drop is verified after it is made; a failure at any step ends start-up.
 */
#include "host_privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_trusted_files.h"
#include "host_ini.h"

namespace host {
namespace {

// Looks up the configured account and gives up root for it. privileges_config fills a RunAs from
// the [Host] section; privileges_drop applies it in a fixed order, with the steps that need root's
// capabilities ahead of the change of user, and then checks the result. A failure returns false at
// once and leaves the steps already made in place. This helper reads errno, so it must run before
// another call can change it.
std::string reason() { return std::strerror(errno); }

// Permitted and effective: CAP_NET_BIND_SERVICE only; nothing inheritable.
bool keep_only_bind_service() {
    // Version 3 takes 64-bit sets as two 32-bit halves, hence two elements. Every bit left zero is
    // given up.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].permitted = data[0].effective = 1u << CAP_NET_BIND_SERVICE;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

bool privileges_config(const std::string &ini, RunAs &out, std::string &error) {
    out = RunAs{};
    for (auto &[key, value] : ini_section_values(ini, "Host")) {
        if (strcasecmp(key.c_str(), "User") == 0)
            out.user = value;
        else if (strcasecmp(key.c_str(), "Group") == 0)
            out.group = value;
    }
    if (out.user.empty()) {
        if (!out.group.empty()) {
            error = "[Host] Group " + out.group + " is set without a User";
            return false;
        }
        // Success with no user configured: uid and gid are still 0, so the caller must test `user`
        // before using them for a drop.
        return true;
    }
    // getpwnam returns null both for an unknown name and for a failed lookup; clearing errno keeps
    // an older error out of the message.
    errno = 0;
    const passwd *pw = ::getpwnam(out.user.c_str());
    if (!pw) {
        error = "[Host] User " + out.user + ": no such user" + (errno ? " (" + reason() + ")" : "");
        return false;
    }
    out.uid = pw->pw_uid;
    out.gid = pw->pw_gid;
    if (!out.group.empty()) {
        errno = 0;
        const group *gr = ::getgrnam(out.group.c_str());
        if (!gr) {
            error = "[Host] Group " + out.group + ": no such group" + (errno ? " (" + reason() + ")" : "");
            return false;
        }
        out.gid = gr->gr_gid;
    }
    // Tested by number, so an account with uid 0 is refused whatever its name, and so is group 0
    // when it is merely the user's primary group.
    if (out.uid == 0 || out.gid == 0) {
        error = "[Host] User " + out.user + " is root: name an unprivileged user";
        return false;
    }
    return true;
}

bool privileges_check_files(const std::string &base, std::string &error) {
    return trusted_files_serve_check(base, error);
}

bool privileges_drop(const RunAs &run_as, const std::vector<std::string> &handover, std::string &error) {
    // lchown changes a symbolic link itself, not its target. This comes first because giving files
    // away needs root.
    for (const std::string &path : handover)
        if (::lchown(path.c_str(), run_as.uid, run_as.gid) != 0) {
            error = "cannot give " + path + " to " + run_as.user + ": " + reason();
            return false;
        }
    // Without this flag, leaving uid 0 would clear the permitted set, and capset could not keep
    // the one capability.
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        error = "cannot keep CAP_NET_BIND_SERVICE: " + reason();
        return false;
    }
    // Groups change before the user, because both group calls need CAP_SETGID, which stops being
    // effective once the uid is no longer 0.
    if (::setgroups(0, nullptr) != 0) {
        error = "setgroups: " + reason();
        return false;
    }
    if (::setresgid(run_as.gid, run_as.gid, run_as.gid) != 0) {
        error = "setgid " + std::to_string(run_as.gid) + ": " + reason();
        return false;
    }
    if (::setresuid(run_as.uid, run_as.uid, run_as.uid) != 0) {
        error = "setuid " + std::to_string(run_as.uid) + ": " + reason();
        return false;
    }
    // Leaving uid 0 clears the effective set even with the flag on, so this raises the one
    // capability again and drops the rest.
    if (!keep_only_bind_service()) {
        error = "capset: " + reason();
        return false;
    }
    (void)::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);

    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0 || ru != run_as.uid ||
        eu != run_as.uid || su != run_as.uid || rg != run_as.gid || eg != run_as.gid || sg != run_as.gid ||
        ::getgroups(0, nullptr) != 0) {
        error = "the change to user " + run_as.user + " did not take effect";
        return false;
    }
    // Success is the failure here: both calls must be refused.
    if (::setuid(0) == 0 || ::seteuid(0) == 0) {
        error = "root could be regained after the change to " + run_as.user;
        return false;
    }
    return true;
}

} // namespace host
