/* Registration of help, config and mailbox, and the version text. */
#include "host_admin.h"

#include <cstdio>

#include "host_command_line.h"
#include "host_commands.h"
#include "host_values.h"

#ifndef CORVANE_VERSION
// A build that defines no version gets the empty text, which version_text shows as "unreleased".
#define CORVANE_VERSION ""
#endif

namespace host {

std::string version_text() {
    const std::string v = CORVANE_VERSION;
    return "corvane, the Corvane mail server host, version " + (v.empty() ? std::string("unreleased") : v);
}

// `corvane help [COMMAND...]`: the help of the program or of a (sub)command.
void add_help(CommandLine &line) {
    // The callback keeps references to the parser and the result, and runs during parsing, after
    // add_help has returned. The CommandLine must therefore outlive the parse.
    CLI::App &app = line.app;
    int &result = line.result;
    static std::vector<std::string> names_storage; // lives as long as the program's parser
    std::vector<std::string> *names = &names_storage;
    CLI::App *help = app.add_subcommand("help", "show the help of corvane or of a command (help ctl kick)");
    help->add_option("COMMAND", *names, "a command and its subcommands");
    // Walks down from the program one word at a time: for "help ctl kick" the target goes from
    // corvane to ctl to kick, and the usage line grows to "corvane ctl kick". With no words, it
    // shows the help of the program itself.
    help->callback([&app, names, &result] {
        CLI::App *target = &app;
        std::string line = "corvane";
        for (const std::string &name : *names) {
            CLI::App *next = nullptr;
            // CLI11 throws for an unknown name; turning that into null lets it share the error
            // below.
            try {
                next = target->get_subcommand(name);
            } catch (const CLI::OptionNotFound &) {
                next = nullptr;
            }
            // The help command itself is refused as a topic, with the same message as an unknown
            // word.
            if (!next || next->get_name() == "help") {
                result = fail("no command `" + name + "`; see `corvane help`");
                return;
            }
            target = next;
            line += " " + name;
        }
        // Through the formatter: App::help would show the help of the command being run.
        std::fputs(target->get_formatter()->make_help(target, line, CLI::AppFormatMode::Normal).c_str(), stdout);
        result = 0;
    });
}

void add_config(CommandLine &line) {
    CommandLine *cl = &line;
    CLI::App *config = line.app.add_subcommand("config", "print the settings in effect from CORVANE.INI (offline), "
                                                         "with what the server makes of each");
    with_base(config, line);
    // Static because the parser writes the flags after add_config has returned and the callback
    // reads them later still.
    static bool changed = false, defaults = false, reference = false;
    config->add_flag("-n,--changed", changed, "only the settings whose value is not their default, with the default");
    config->add_flag("-d,--defaults", defaults, "the default of every setting");
    config->add_flag("--reference", reference,
                     "the settings reference (docs/settings.md) as this program knows it, in Markdown; needs no base");
    config->callback([cl] {
        // Comes first, before the base is resolved, so the reference can be printed on a machine
        // without one. It wins over the other two flags.
        if (reference) {
            std::fputs(settings_reference().c_str(), stdout);
            cl->result = 0;
            return;
        }
        // When both -n and -d are given, -n decides. The base is resolved here and not at
        // registration, because the arguments have not been parsed by then.
        cl->result = run_config(resolve_base(cl->base), changed ? ConfigView::Changed
                                                        : defaults ? ConfigView::Defaults
                                                                   : ConfigView::All);
    });
}

void add_mailbox(CommandLine &line) {
    CommandLine *cl = &line;
    static std::string mailbox_user;
    CLI::App *mailbox = line.app.add_subcommand("mailbox", "list a user's messages: size, read or not, attached files");
    with_base(mailbox, line);
    // Being required, a missing USER stops the parse with an error, so the callback does not run
    // without a name.
    mailbox->add_option("USER", mailbox_user, "user name")->required();
    mailbox->callback([cl] { cl->result = run_mailbox(resolve_base(cl->base), mailbox_user); });
}

} // namespace host
