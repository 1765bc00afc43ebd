/* The `corvane` command line's registrations: each subcommand adds itself (its options, its
 * subcommands and the callback that runs it) to the parser through one function, and
 * host_main.cpp lists those functions in one table. A registration keeps its option values in
 * storage of its own, which lives as long as the parser.
 */
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace host {

// What every registration shares: the parser, main's --base value and the exit code the
// command that runs sets.
struct CommandLine {
    CLI::App &app;
    std::string base;
    int result = 0;
};

// --base DIR on `command`, into line.base.
void with_base(CLI::App *command, CommandLine &line);
// --local-dir DIR on `command`: this host's own directory when several hosts share the base.
void with_local(CLI::App *command);

using AddCommand = void (*)(CommandLine &line);

// The subcommands (host_cli_commands.cpp and host_admin.cpp).
void add_init(CommandLine &line);
void add_serve(CommandLine &line);
void add_ctl(CommandLine &line);     // with kick, blacklist and locks
void add_console(CommandLine &line);
void add_user(CommandLine &line);    // with del
void add_deliver(CommandLine &line);
void add_check(CommandLine &line);
void add_queue(CommandLine &line);
void add_help(CommandLine &line);
void add_config(CommandLine &line);
void add_mailbox(CommandLine &line);

} // namespace host
