/* Registration of the administrator's subcommands kept outside host_main.cpp. */
#include "host_admin.h"

#include <cstdio>

#include "host_commands.h"
#include "host_values.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION ""
#endif

namespace host {
namespace {

constexpr const char *kBaseHelp = "base directory (default: $CORVANE_BASE, else the current directory)";

// `corvane help [COMMAND...]`: the help of the program or of a (sub)command.
void add_help(CLI::App &app, int &result) {
    static std::vector<std::string> names_storage; // lives as long as the program's parser
    std::vector<std::string> *names = &names_storage;
    CLI::App *help = app.add_subcommand("help", "show the help of corvane or of a command (help ctl kick)");
    help->add_option("COMMAND", *names, "a command and its subcommands");
    help->callback([&app, names, &result] {
        CLI::App *target = &app;
        std::string line = "corvane";
        for (const std::string &name : *names) {
            CLI::App *next = nullptr;
            try {
                next = target->get_subcommand(name);
            } catch (const CLI::OptionNotFound &) {
                next = nullptr;
            }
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

void add_ctl_actions(CLI::App &app, std::string &base, int &result) {
    CLI::App *ctl = app.get_subcommand("ctl");
    static std::string session, clear_word;
    CLI::App *kick = ctl->add_subcommand("kick", "end a session at once (SESSION as `ctl sessions` numbers it); "
                                                 "its maildrop is not updated, as when a client drops");
    kick->add_option("--base", base, kBaseHelp);
    kick->add_option("SESSION", session, "session number")->required();
    kick->callback([&] { result = run_ctl(resolve_base(base), "kick", {session}); });
    const std::pair<const char *, const char *> lists[] = {
        {"blacklist", "list the short-term blacklist (address, seconds left); `blacklist clear` empties it"},
        {"locks", "list the locked accounts (name, seconds left); `locks clear` lifts every lock"},
    };
    for (auto [name, text] : lists) {
        CLI::App *sub = ctl->add_subcommand(name, text);
        sub->add_option("--base", base, kBaseHelp);
        sub->add_option("ACTION", clear_word, "`clear` to empty the list")->check(CLI::IsMember({"clear"}));
        std::string action = name;
        sub->callback([&, action] {
            std::vector<std::string> args;
            if (!clear_word.empty())
                args.push_back(clear_word);
            result = run_ctl(resolve_base(base), action, args);
        });
    }
}

} // namespace

std::string version_text() {
    const std::string v = CORVANE_VERSION;
    return "corvane, the Corvane mail server host, version " + (v.empty() ? std::string("unreleased") : v);
}

void add_admin_commands(CLI::App &app, std::string &base, int &result) {
    app.add_option("--base", base, kBaseHelp);
    app.set_version_flag("--version", version_text(), "show the version and exit");
    add_help(app, result);

    CLI::App *config = app.add_subcommand("config", "print the settings in effect from CORVANE.INI (offline), "
                                                    "with what the server makes of each");
    config->add_option("--base", base, kBaseHelp);
    static bool changed = false, defaults = false, reference = false;
    config->add_flag("-n,--changed", changed, "only the settings whose value is not their default, with the default");
    config->add_flag("-d,--defaults", defaults, "the default of every setting");
    config->add_flag("--reference", reference,
                     "the settings reference (docs/settings.md) as this program knows it, in Markdown; needs no base");
    config->callback([&] {
        if (reference) {
            std::fputs(settings_reference().c_str(), stdout);
            result = 0;
            return;
        }
        result = run_config(resolve_base(base), changed ? ConfigView::Changed
                                                : defaults ? ConfigView::Defaults
                                                           : ConfigView::All);
    });

    static std::string mailbox_user;
    CLI::App *mailbox = app.add_subcommand("mailbox", "list a user's messages: size, read or not, attached files");
    mailbox->add_option("--base", base, kBaseHelp);
    mailbox->add_option("USER", mailbox_user, "user name")->required();
    mailbox->callback([&] { result = run_mailbox(resolve_base(base), mailbox_user); });

    static std::string del_user;
    static bool remove_mail = false;
    CLI::App *del = app.get_subcommand("user")->add_subcommand(
        "del", "delete a user; the maildrop is kept unless --remove-mail is given");
    del->add_option("--base", base, kBaseHelp);
    del->add_option("NAME", del_user, "user name")->required();
    del->add_flag("--remove-mail", remove_mail, "also delete the maildrop and every message in it");
    del->callback([&] { result = run_user_del(resolve_base(base), del_user, remove_mail); });

    add_ctl_actions(app, base, result);
}

} // namespace host
