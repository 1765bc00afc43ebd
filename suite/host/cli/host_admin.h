/* The administrator's commands whose work lives in files of their own: `config`, `mailbox`
 * and `user del` (host_cmd_<name>.cpp), and the version text.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace host {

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
