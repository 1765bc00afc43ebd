/* Running as an unprivileged user: the [Host] section of CORVANE.INI names the user
 * ("User : corvane") and optionally the group ("Group : mail", default the user's primary
 * group). Started as root, `serve` binds its control socket, loads the TLS certificate, then
 * drops to that user and group (supplementary groups cleared) before the listener opens its
 * ports and before the first client; it keeps only CAP_NET_BIND_SERVICE, so that ports below
 * 1024 open (and reopen after `ctl disable`/`enable`) without root.
 * Also the check that no one but the owner can change what the server trusts.
 */
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

struct RunAs {
    std::string user, group; // as configured; user empty: not configured
    uid_t uid = 0;
    gid_t gid = 0;
};

// Reads [Host] User and Group from `ini` and looks them up. False with `error` when a name
// is configured but unknown, or names root.
[[nodiscard]] bool privileges_config(const std::string &ini, RunAs &out, std::string &error);

// Refuses a base directory, a setting or user file, a maildrop, the queue, the certificate or
// an extension that users other than the owner and group can write (they could add users,
// plant jobs, load code or replace the certificate's name); warns about secrets and mail
// they can read (trusted_files_serve_check). False with `error` naming the path and its mode.
[[nodiscard]] bool privileges_check_files(const std::string &base, std::string &error);

// Gives the files in `handover` (made as root before the drop) to the user, then drops to
// `run_as`: setgroups(0), setresgid, setresuid, keeping CAP_NET_BIND_SERVICE only; verifies
// that user, group and groups are what was asked and that root cannot be regained. Call
// while the process has no other thread that needs to keep privileges. False with `error`.
[[nodiscard]] bool privileges_drop(const RunAs &run_as, const std::vector<std::string> &handover, std::string &error);

} // namespace host
