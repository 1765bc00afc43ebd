/* The ownership model of mail_owner.h: owners and modes carried over to replacements, new
 * entries given to the server's user, and the check that the server's user can read.
 */
#include "mail_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace host {
namespace {

// server_account reads both on every call without a lock, so they must not change once other
// threads use it.
std::string g_server_user, g_server_group; // [Host] User and Group; empty: the base's owner

// A bare name gives ".", "/x" gives "/", and "a/b" gives "a"; the root needs its own case because
// cutting at slash 0 would leave an empty string.
std::string parent_of(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The mask drops the file type bits of a full st_mode, so 0100640 prints as "0640" and the text
// always fits the buffer.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

std::string account_name(uid_t uid) {
    struct passwd pw {}, *found = nullptr;
    std::vector<char> buf(16384);
    // found->pw_name points into buf, so it is copied into the returned string before buf goes
    // away. A failed lookup is treated like a missing entry.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

namespace {

std::string refusal(const std::string &path, uid_t uid, gid_t gid, mode_t mode, const Account &server) {
    return "refusing to leave " + path + " as " + account_name(uid) + ":" + std::to_string(gid) + " mode " +
           octal(mode) + ": the server's user " + server.name + " could not read it; run this as " +
           server.name + " or root, or give the file back to " + server.name + " (chown)";
}

} // namespace

void set_server_user(const std::string &user, const std::string &group) {
    g_server_user = user;
    g_server_group = group;
}

bool server_account(const std::string &base, Account &out, std::string &error) {
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0) {
        error = "cannot examine " + base + ": " + std::strerror(errno);
        return false;
    }
    out = Account{};
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.groups = {st.st_gid};
    struct passwd pw {}, *found = nullptr;
    std::vector<char> buf(16384);
    // A configured name that cannot be looked up is an error, while a directory owner without an
    // entry still works below by number, with the directory's group alone.
    if (!g_server_user.empty()) {
        if (::getpwnam_r(g_server_user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) {
            error = "no such user: " + g_server_user + " ([Host] User)";
            return false;
        }
    } else if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0) {
        found = nullptr;
    }
    if (found) {
        out.uid = found->pw_uid;
        out.name = found->pw_name;
        out.gid = found->pw_gid;
        int count = 64;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        // getgrouplist returns -1 when the list is too short and stores the needed number in
        // count: with 70 groups the first call sets count to 70, and the second fills the enlarged
        // list.
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 64) {
            groups.resize(static_cast<size_t>(count));
            (void)::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
        }
        // Cuts the list to the entries really filled in; leftover zeros would otherwise count as
        // membership of group 0.
        groups.resize(static_cast<size_t>(std::max(count, 0)));
        out.groups = groups;
        if (!g_server_group.empty()) {
            // serve keeps only this group (supplementary groups are cleared when it drops).
            struct group gr {}, *named = nullptr;
            std::vector<char> gbuf(16384);
            if (::getgrnam_r(g_server_group.c_str(), &gr, gbuf.data(), gbuf.size(), &named) != 0 || !named) {
                error = "no such group: " + g_server_group + " ([Host] Group)";
                return false;
            }
            out.gid = named->gr_gid;
            out.groups = {out.gid};
        } else if (!g_server_user.empty()) {
            // With a user configured but no group, only the primary group counts and the
            // supplementary groups fetched above are dropped.
            out.groups = {out.gid};
        }
        // can_access looks only at groups, never at gid, so the primary group has to be in the
        // list.
        if (std::find(out.groups.begin(), out.groups.end(), out.gid) == out.groups.end())
            out.groups.push_back(out.gid);
    } else {
        out.name = "uid " + std::to_string(st.st_uid);
    }
    return true;
}

// Exactly one set of bits decides, owner before group before others, as in the kernel's own check.
// With mode 0044 the owner is refused reading although everyone else may read.
bool can_access(const Account &who, uid_t uid, gid_t gid, mode_t mode, unsigned want) {
    if (who.uid == 0)
        return true;
    unsigned bits = mode & 07;
    if (who.uid == uid)
        bits = (mode >> 6) & 07;
    else if (std::find(who.groups.begin(), who.groups.end(), gid) != who.groups.end())
        bits = (mode >> 3) & 07;
    return (bits & want) == want;
}

bool can_read(const Account &who, uid_t uid, gid_t gid, mode_t mode) { return can_access(who, uid, gid, mode, 4); }

void adopt_server_owner(int fd, const std::string &path, const std::string &base) {
    if (::geteuid() != 0 || fd < 0)
        return;
    Account server;
    std::string error;
    // When the server's account is root, the file keeps the owner and group it was created with.
    if (server_account(base.empty() ? parent_of(path) : base, server, error) && server.uid != 0)
        (void)::fchown(fd, server.uid, server.gid);
}

bool settle_replacement(int fd, const std::string &path, mode_t new_mode, const std::string &base, std::string &error) {
    struct stat old {};
    uid_t uid;
    gid_t gid;
    mode_t mode;
    // lstat: a link in the file's place is replaced itself and lends no owner or mode.
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        uid = old.st_uid, gid = old.st_gid, mode = old.st_mode & 07777;
    } else {
        Account owner;
        if (!server_account(base.empty() ? parent_of(path) : base, owner, error))
            return false;
        uid = owner.uid, gid = owner.gid, mode = new_mode & 07777;
    }
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
        error = "cannot examine the new copy of " + path + ": " + std::strerror(errno);
        return false;
    }
    // Only root may give a file away; anyone else keeps what the system allows.
    if ((mine.st_uid != uid || mine.st_gid != gid) && ::fchown(fd, uid, gid) != 0) {
        // The caller may still belong to the wanted group, so the group alone is tried; -1 leaves
        // the owner as it is.
        if (::fchown(fd, static_cast<uid_t>(-1), gid) == 0)
            mine.st_gid = gid;
        // From here uid and gid describe what the file really has, so the read check below judges
        // the actual result and not the intended one.
        uid = mine.st_uid;
        gid = mine.st_gid;
    }
    // The mode comes after the ownership because fchown can clear the set-user-ID and set-group-ID
    // bits.
    if (::fchmod(fd, mode) != 0) {
        error = "cannot set the mode of the new copy of " + path + ": " + std::strerror(errno);
        return false;
    }
    Account server;
    if (!server_account(base.empty() ? parent_of(path) : base, server, error))
        return false;
    // For example, a copy left as 1000:50 with mode 0600 is refused when the server runs as uid
    // 1001, since neither its group nor the other bits grant reading.
    if (!can_read(server, uid, gid, mode)) {
        error = refusal(path, uid, gid, mode, server);
        return false;
    }
    return true;
}

// Unlike settle_replacement this changes nothing on the file: it takes owner, group and mode from
// the open descriptor, so a rename of path meanwhile cannot alter what is judged.
bool check_server_can_read(int fd, const std::string &path, const std::string &base, std::string &error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    Account server;
    if (!server_account(base.empty() ? parent_of(path) : base, server, error))
        return false;
    if (!can_read(server, st.st_uid, st.st_gid, st.st_mode)) {
        error = refusal(path, st.st_uid, st.st_gid, st.st_mode, server);
        return false;
    }
    return true;
}

} // namespace host
