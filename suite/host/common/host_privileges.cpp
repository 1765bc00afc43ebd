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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_ini.h"
#include "mail_owner.h"
#include "host_setting_table.h"

namespace host {

// Works out which account a process started as root should become, decides whether the INI file
// may be believed about it, and makes the switch permanent. privileges_config turns configured
// names into ids; privileges_trusted then uses controlled_only_by to see who could have written
// those names. command_account chains both and falls back to the owner of the base directory.
// privileges_drop takes the resulting RunAs and comes last, since it gives up the rights that the
// switch itself needs.
std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

namespace {

std::string reason() { return std::strerror(errno); }

// Permitted and effective: CAP_NET_BIND_SERVICE only; nothing inheritable.
bool keep_only_bind_service() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The first element covers capabilities 0 to 31, and number 10 sets bit 0x400; the second
    // stays zero, which clears all higher ones.
    data[0].permitted = data[0].effective = 1u << CAP_NET_BIND_SERVICE;
    return syscall(SYS_capset, &header, data) == 0;
}

// "/etc/x" gives "/etc" and "/etc" gives "/", so a walk upwards from an absolute path ends at the
// root.
std::string parent_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// True when the user `run_as` names belongs to its group (primary or supplementary).
bool user_in_group(const RunAs &run_as) {
    const passwd *pw = ::getpwnam(run_as.user.c_str());
    if (!pw)
        return false;
    if (pw->pw_gid == run_as.gid)
        return true;
    int count = 256;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the buffer is too small the call fails but stores the needed size in count, so the
    // second try has room. On success count is the number of groups filled in, which bounds the
    // loop below.
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == run_as.gid)
            return true;
    return false;
}

} // namespace

bool privileges_config(const std::string &ini, RunAs &out, std::string &error) {
    out = RunAs{};
    // A later line overrides an earlier one with the same key.
    for (auto &[key, value] : ini_section_values(ini, "Host")) {
        if (host_key_is(key, host_key("Host", "User")))
            out.user = value;
        else if (host_key_is(key, host_key("Host", "Group")))
            out.group = value;
    }
    if (out.user.empty()) {
        if (!out.group.empty()) {
            error = "[Host] Group " + out.group + " is set without a User";
            return false;
        }
        return true;
    }
    // getpwnam returns null both for an unknown name and for a failed lookup; only the latter sets
    // errno, so it is cleared first to tell them apart in the message.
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
    // Checked after Group has replaced the primary group, so an ordinary User combined with group
    // 0 is refused too.
    if (out.uid == 0 || out.gid == 0) {
        error = "[Host] User " + out.user + " is root: name an unprivileged user";
        return false;
    }
    return true;
}

bool controlled_only_by(const std::string &path, uid_t uid, gid_t gid, std::string &who) {
    char resolved[PATH_MAX];
    // Resolving links first makes the walk climb the directories that really hold the file, not
    // those that hold a link to it.
    if (!::realpath(path.c_str(), resolved)) {
        who = path + ": " + reason();
        return false;
    }
    std::string entry = resolved;
    for (bool first = true;; first = false) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) {
            who = entry + ": " + reason();
            return false;
        }
        // /tmp with mode 1777 owned by root passes as a parent, because its sticky bit stops
        // others from renaming entries they do not own. The bit does not excuse the starting entry
        // itself, hence the test of first.
        const bool sticky_directory = !first && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
        const bool group_is_owners = st.st_gid == 0 || st.st_gid == gid;
        const bool others_write =
            (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !group_is_owners);
        if ((st.st_uid != 0 && st.st_uid != uid) || (others_write && !sticky_directory)) {
            who = entry + " (" + account_name(st.st_uid) + ":" + std::to_string(st.st_gid) + ", mode " +
                  mode_text(st.st_mode) + ")";
            return false;
        }
        if (entry == "/")
            return true;
        entry = parent_of(entry);
    }
}

bool privileges_trusted(const std::string &ini, const RunAs &run_as, std::string &error) {
    std::string who;
    if (controlled_only_by(ini, 0, 0, who))
        return true; // root's own word
    if (!controlled_only_by(ini, run_as.uid, run_as.gid, who)) {
        error = "refusing to run as " + run_as.user + ": " + ini + " is not root's alone and can be changed by " +
                who + ", who could name any user in [Host] User; keep " + ini +
                " and its directories to root and " + run_as.user;
        return false;
    }
    // A user able to edit the file could otherwise name a foreign group there and gain its rights
    // through root.
    if (!user_in_group(run_as)) {
        error = "refusing to run as " + run_as.user + " with group " + std::to_string(run_as.gid) + ": " + ini +
                " is not root's alone, and [Host] Group may only name a group of " + run_as.user;
        return false;
    }
    return true;
}

bool command_account(const std::string &base, RunAs &out, std::string &error) {
    const std::string ini = base + "/CORVANE.INI";
    if (!privileges_config(ini, out, error))
        return false;
    if (!out.user.empty())
        return privileges_trusted(ini, out, error);
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0) {
        error = "cannot examine " + base + ": " + reason();
        return false;
    }
    if (st.st_uid == 0)
        return true; // root's directory, no user named: root stays root
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.user = account_name(st.st_uid);
    // The account's primary group replaces the directory's group, which may be a shared one; the
    // latter stays only if the uid has no passwd entry.
    if (const passwd *pw = ::getpwuid(st.st_uid))
        out.gid = pw->pw_gid;
    // The uid is already known to be nonzero here, so only the group needs the test.
    if (out.gid == 0) {
        error = "the owner of " + base + ", " + out.user + ", has root's group: name an unprivileged [Host] User";
        return false;
    }
    return true;
}

bool privileges_drop(const RunAs &run_as, bool keep_bind_service, std::string &error) {
    // Without this flag, leaving uid 0 would clear the permitted capabilities, and capset below
    // could not keep the bind right.
    if (::prctl(PR_SET_KEEPCAPS, keep_bind_service ? 1 : 0, 0, 0, 0) != 0) {
        error = "cannot keep CAP_NET_BIND_SERVICE: " + reason();
        return false;
    }
    // Groups go before the uid: setgroups and setresgid need CAP_SETGID, which is no longer
    // effective once setresuid has left root.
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
    // The uid change empties the effective set even with the keep flag, so this call raises the
    // one capability again and discards the rest.
    if (keep_bind_service && !keep_only_bind_service()) {
        error = "capset: " + reason();
        return false;
    }
    (void)::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);

    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    // Real, effective and saved ids must all match, since a leftover saved id of 0 would allow a
    // way back. getgroups with size 0 returns the number of groups, so anything but 0 is a
    // failure.
    if (::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0 || ru != run_as.uid ||
        eu != run_as.uid || su != run_as.uid || rg != run_as.gid || eg != run_as.gid || sg != run_as.gid ||
        ::getgroups(0, nullptr) != 0) {
        error = "the change to user " + run_as.user + " did not take effect";
        return false;
    }
    // Success is the bad outcome here: both calls must be refused.
    if (::setuid(0) == 0 || ::seteuid(0) == 0) {
        error = "root could be regained after the change to " + run_as.user;
        return false;
    }
    return true;
}

} // namespace host
