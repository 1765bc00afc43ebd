/* Running as an unprivileged user: the [Host] section of CORVANE.INI names the user
 * ("User : corvane") and optionally the group ("Group : mail", default the user's primary
 * group). Started as root, `serve` binds its control socket, loads the TLS certificate, then
 * drops to that user and group (supplementary groups cleared) before the listener opens its
 * ports and before the first client; it keeps only CAP_NET_BIND_SERVICE, so that ports below
 * 1024 open (and reopen after `ctl disable`/`enable`) without root.
 * Also the checks behind "root trusts only root": who besides root can change a file, which
 * [Host] User root may take from CORVANE.INI, and the account root-run subcommands work as.
 */
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

// The permission bits of `mode` as four octal digits ("0750"), as error texts show them.
[[nodiscard]] std::string mode_text(mode_t mode);

struct RunAs {
    std::string user, group; // as configured; user empty: not configured
    uid_t uid = 0;
    gid_t gid = 0;
};

// Reads [Host] User and Group from `ini` and looks them up. False with `error` when a name
// is configured but unknown, or names root.
[[nodiscard]] bool privileges_config(const std::string &ini, RunAs &out, std::string &error);

// True when no one but root and `uid` can change `path`: the file (symbolic links resolved)
// and every directory above it belong to root or `uid` and are writable by no one else (group
// write counts as the owner's when the group is root's or `gid`; in a sticky directory the
// other writers cannot move what they do not own). False with `who` naming the first entry
// that someone else controls, or why `path` cannot be examined. Pass 0, 0 for "root alone".
[[nodiscard]] bool controlled_only_by(const std::string &path, uid_t uid, gid_t gid, std::string &who);

// Whether root may become `run_as` because CORVANE.INI (`ini`) says so: always when root alone
// controls the file; otherwise only when no one but root and that user controls it (a user
// who can edit the file names itself, never another account) and the group is one of the
// user's own. False with `error` saying which and why.
[[nodiscard]] bool privileges_trusted(const std::string &ini, const RunAs &run_as, std::string &error);

// The account a subcommand started as root works as in the base directory `base`, so that
// nothing a non-root user can write or name there acts with root's rights: the server's
// user ([Host] User and Group, checked with privileges_trusted), else the owner of `base`
// with that user's primary group. `out.user` is empty when root owns `base` and no user is
// named: root then stays root. False with `error`.
[[nodiscard]] bool command_account(const std::string &base, RunAs &out, std::string &error);

// Drops to `run_as`: setgroups(0), setresgid, setresuid, keeping CAP_NET_BIND_SERVICE only
// when `keep_bind_service` (else no capability at all); verifies that user, group and groups
// are what was asked and that root cannot be regained. Hands nothing over: what the server's
// user needs is made after the drop. Call while the process has no other thread that needs
// to keep privileges. False with `error`.
[[nodiscard]] bool privileges_drop(const RunAs &run_as, bool keep_bind_service, std::string &error);

} // namespace host
