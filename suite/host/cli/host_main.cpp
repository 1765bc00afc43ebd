/* The `corvane` command line: every subcommand from one table, each with --base DIR (default
 * $CORVANE_BASE, else the current directory, accepted at any level of the line) and --help.
 */
#include <CLI/CLI.hpp>

#include <exception>

#include "host_admin.h"
#include "host_command_line.h"
#include "host_commands.h"

namespace {

// Every subcommand, in the order `corvane --help` lists them: a new command is one row here
// and its add_ function.
constexpr host::AddCommand kCommands[] = {
    host::add_init,  host::add_serve, host::add_ctl,  host::add_console, host::add_user,    host::add_deliver,
    host::add_check, host::add_queue, host::add_help, host::add_config,  host::add_mailbox,
};

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"corvane: the Corvane mail server host"};
    app.require_subcommand(1);
    host::CommandLine line{app};
    host::with_local(&app);
    for (host::AddCommand add : kCommands)
        add(line);
    host::with_base(&app, line);
    app.set_version_flag("--version", host::version_text(), "show the version and exit");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    } catch (const std::exception &e) {
        return host::fail(e.what());
    }
    return line.result;
}
