/* The subcommands of `corvane`, one entry point each; host_main.cpp parses the command line
 * and calls them. Each returns the process exit code and reports errors on standard error.
 */
#pragma once

#include <string>
#include <vector>

namespace host {

// `corvane init DIR [--demo]`.
// The demo account's password unless CORVANE_DEMO_PASSWORD gives another.
inline constexpr const char *kDefaultDemoPassword = "demo";
[[nodiscard]] int run_init(const std::string &dir, bool demo, const std::string &demo_password);
// `corvane serve [--module PATH]`. Returns only on a start-up failure.
[[nodiscard]] int run_serve(const std::string &base, const std::string &module_path);
// `corvane ctl ACTION [ARGS]`: ACTION is stats, state, pause, resume, enable, disable,
// sessions, get KEY, set KEY VALUE, save, kick SESSION, blacklist [clear] or locks [clear].
[[nodiscard]] int run_ctl(const std::string &base, const std::string &action, const std::vector<std::string> &args);
// `corvane user add|passwd|list [NAME] [--apop]` (`user del` is run_user_del, host_admin.h).
[[nodiscard]] int run_user(const std::string &base, const std::string &action, const std::string &name, bool apop);
// `corvane deliver USER [FILE]`; FILE empty reads standard input.
[[nodiscard]] int run_deliver(const std::string &base, const std::string &user, const std::string &file);

// Checks that `base` holds CORVANE.INI, sets it as the "base:" directory and starts the mail
// services. False with `error` otherwise.
[[nodiscard]] bool open_base(const std::string &base, std::string &error);

// Reports "corvane: <message>" on standard error; returns 1 (the failure exit code).
int fail(const std::string &message);

} // namespace host
