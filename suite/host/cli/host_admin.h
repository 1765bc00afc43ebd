/* The administrator's subcommands that live in files of their own: `help`, `config`,
 * `mailbox`, `user del`, and `ctl kick|blacklist|locks`. host_main.cpp calls
 * add_admin_commands once; each command's work is in host_cmd_<name>.cpp.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace host {

// Registers the commands on `app` (and under its "user" and "ctl" subcommands, which must
// exist); `base` and `result` are main's --base value and exit code.
void add_admin_commands(CLI::App &app, std::string &base, int &result);

// What `corvane config` prints: every setting in effect, only those that are not their default
// (-n, each with its default), or the defaults (-d).
enum class ConfigView { All, Changed, Defaults };
// `corvane config`: the settings in effect, read offline from CORVANE.INI.
[[nodiscard]] int run_config(const std::string &base, ConfigView view = ConfigView::All);
// `corvane config --reference`: the settings reference (docs/settings.md) generated from the
// module's and the host's settings tables, on standard output.
[[nodiscard]] std::string settings_reference();
// `corvane mailbox USER`: the user's messages with size, read and attachment state.
[[nodiscard]] int run_mailbox(const std::string &base, const std::string &user);
// `corvane user del NAME [--remove-mail]`: says what becomes of the maildrop.
[[nodiscard]] int run_user_del(const std::string &base, const std::string &name, bool remove_mail);

// "Corvane mail server host VERSION".
[[nodiscard]] std::string version_text();

} // namespace host
