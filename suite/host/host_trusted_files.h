/* What the server trusts in and around its base directory, and the rules on who else may change
 * or read it: the settings, the user list, the certificate with its key, the Event Daemon's
 * extensions, the store's directories (base, MAIL/, each maildrop, QUEUE/, the local directory
 * and its SCRATCH/). One set of rules for `serve` (which refuses to start on what others can
 * change and warns about what they can read) and `corvane check` (which reports both).
 * Looks at modes only (stat); opens and changes nothing.
 */
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// The permission bits of `mode` as four octal digits ("0750"), as error texts show them.
[[nodiscard]] std::string mode_text(mode_t mode);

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

// The file [CorvaneP] SSL_Certfile names, as the module resolves it ("base:NAME" and a bare
// NAME lie in the base directory); empty when none is configured.
[[nodiscard]] std::string trusted_certificate_file(const std::string &base);

} // namespace host
