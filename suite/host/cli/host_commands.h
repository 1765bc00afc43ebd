/* The subcommands of `corvane`, one entry point each; host_main.cpp parses the command line
 * and calls them. Each returns the process exit code and reports errors on standard error.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host_console.h"       // fail
#include "host_mail_settings.h"
#include "host_serve.h"         // run_serve
#include "mail_services.h"

namespace host {

// `corvane init DIR [--secure] [--demo] [--owner USER]`.
// The demo account's password unless CORVANE_DEMO_PASSWORD gives another.
inline constexpr const char *kDefaultDemoPassword = "demo";
// `secure`: a self-signed certificate, STLS, direct TLS on 995 and plaintext logins only on
// secured connections. `owner` (a user name, may be empty) becomes the owner of the new
// directory and all in it.
[[nodiscard]] int run_init(const std::string &dir, bool demo, bool secure, const std::string &demo_password,
                           const std::string &owner);
// `corvane ctl ACTION [ARGS]`: ACTION is stats, state, pause, resume, enable, disable,
// sessions, get KEY, set KEY VALUE, save, kick SESSION, blacklist [clear] or locks [clear].
[[nodiscard]] int run_ctl(const std::string &base, const std::string &action, const std::vector<std::string> &args);
// `corvane console`: prints a fresh one-time login URL of the running server's web console.
[[nodiscard]] int run_console(const std::string &base);
// `corvane user add|passwd|list [NAME] [--apop]` (`user del` is run_user_del, host_admin.h).
[[nodiscard]] int run_user(const std::string &base, const std::string &action, const std::string &name, bool apop);
// `corvane deliver USER [FILE] [--sender ADDR] [--recipient ADDR]`; FILE empty reads standard
// input. Exits with sysexits codes for an MTA: 0 delivered, 67 unknown user, 75 temporary
// failure (tried again later), 65 unusable message or envelope, 66 FILE cannot be opened.
struct DeliverOptions {
    std::string user, file;
    std::optional<std::string> sender, recipient;
};
[[nodiscard]] int run_deliver(const std::string &base, const DeliverOptions &options);

// `corvane check`: reports owners, modes and certificates that would hurt the server; exits 1
// when it found a problem (see host_check.cpp).
[[nodiscard]] int run_check(const std::string &base);

// `corvane queue list|show ID|delete ID|flush`.
[[nodiscard]] int run_queue(const std::string &base, const std::string &action, const std::string &id);

// Checks that `base` holds CORVANE.INI, sets it as the "base:" directory and starts the mail
// services. Run as root, it first drops to the server's user for good (command_account in
// host_privileges.h): open what root alone may read before calling it. `read_only` (a
// command that only reads and prints settings) stays root. False with `error`.
[[nodiscard]] bool open_base(const std::string &base, std::string &error, bool read_only = false);

} // namespace host
