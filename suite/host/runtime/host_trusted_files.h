/* What the server trusts in and around its base directory, and the rules on who else may change
 * or read it: the settings, the user list, the certificate with its key, the Event Daemon's
 * extensions, the store's directories (base, MAIL/, each maildrop, QUEUE/, the local directory
 * and its SCRATCH/). One set of rules for `serve` (which refuses to start on what others can
 * change and warns about what they can read) and `corvane check` (which reports both).
 * Also what a process running as root may execute: the queue's Sendmail, only when root alone
 * controls it and the settings file that names it.
 * Looks at modes and owners only (stat); opens and changes nothing.
 */
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "mail_owner.h"

namespace host {

// One finding about one path: `text` follows "PATH: " and says how to mend it.
struct TrustFinding {
    std::string path;
    std::string text;
    bool refuse = false; // others can change it: `serve` does not start
};

// The findings for `base` (absolute), in a fixed order: for every trusted path, whether users
// other than its owner and group can write it (any path: refused) and, for what holds secrets
// or mail, whether they can read or enter it. `deep` also looks at every entry inside the
// maildrops and the queue (`corvane check`); `serve` looks at the directories only, so that
// its start-up costs one stat per maildrop. A path that does not exist is skipped.
[[nodiscard]] std::vector<TrustFinding> trusted_files_findings(const std::string &base, bool deep);

// For `serve`: each finding others cannot change goes to the console as a warning; the first
// that they can change ends start-up: false with `error` ("refusing to serve: PATH ...").
[[nodiscard]] bool trusted_files_serve_check(const std::string &base, std::string &error);

// The general log file [CorvaneP] Logfile names, as the module opens it ("base:NAME" and
// "local:NAME" in those directories, anything else as written); empty when none is set.
[[nodiscard]] std::string configured_log_file(const std::string &base);
// A Logfile value `name` resolved the same way.
[[nodiscard]] std::string log_file_path(const std::string &base, const std::string &name);

// Why `server` cannot append to the general log file `path` ("" when it can): the file, or the
// directory it is to be created in, not writable for it, or not a regular file, or a
// directory on the way it cannot enter. When the calling process runs as `server`, or
// `server` is null (the calling process itself: `serve`, `ctl state`), the system is asked as
// well, so that a read-only mount (outside a unit's ReadWritePaths=) counts too. The module
// writes its lines to the console only while this is so.
[[nodiscard]] std::string log_file_problem(const std::string &path, const Account *server);

// For `serve` and `ctl state`: "the general log file PATH WHY" when the process cannot write
// the configured log file, else "".
[[nodiscard]] std::string log_file_status(const std::string &base);

// The file [CorvaneP] SSL_Certfile names, as the module resolves it ("base:NAME" and a bare
// NAME lie in the base directory); empty when none is configured.
[[nodiscard]] std::string trusted_certificate_file(const std::string &base);

// Whether a process running as root may execute `program`, the [Queue] Sendmail that `ini`
// names: only when root alone controls both (controlled_only_by), since whoever can change
// either chooses what runs with root's rights (a shell fed the message is enough). The file is
// judged when its settings are read, before they are: `ini_others` empty when root alone
// controlled it then, else whom controlled_only_by named. The program is judged now. True with
// `run` set to the program with its links resolved (execute that name, so that no link changes
// in between); false with `why` ("refusing to run PROGRAM as root: ...").
[[nodiscard]] bool root_may_run_sendmail(const std::string &ini, const std::string &ini_others,
                                         const std::string &program, std::string &run, std::string &why);

} // namespace host
