/* The `corvane` command line: subcommands init, serve, ctl, console, user and deliver, each
 * with --base DIR (default $CORVANE_BASE, else the current directory, accepted at any level of
 * the line) and --help; help, config, mailbox, user del and ctl kick|blacklist|locks are
 * registered by host_admin.cpp.
 */
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <exception>
#include <functional>

#include "host_admin.h"
#include "host_commands.h"
#include "host_values.h"

namespace {

constexpr const char *kBaseHelp = "base directory (default: $CORVANE_BASE, else the current directory)";
constexpr const char *kLocalHelp = "this host's directory for its control socket, pid file, scratch files and "
                                   "local: logs (default: $CORVANE_LOCAL_DIR, else [Host] Local_Dir, else the base)";

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"corvane: the Corvane mail server host"};
    app.require_subcommand(1);
    std::string base;
    int result = 0;
    auto with_base = [&](CLI::App *command) { command->add_option("--base", base, kBaseHelp); };
    // This host's own directory when several hosts share the base directory.
    auto with_local = [](CLI::App *command) {
        command->add_option_function<std::string>("--local-dir", host::set_local_dir_option, kLocalHelp);
    };
    with_local(&app);

    std::string init_dir;
    bool demo = false;
    CLI::App *init = app.add_subcommand("init", "create a base directory with CORVANE.INI and the mail layout");
    with_base(init);
    init->add_option("DIR", init_dir, "the directory to create (default: the base directory)");
    init->add_flag("--demo", demo, "add a demo user, sample messages, a certificate and loopback ports");
    bool secure = false;
    init->add_flag("--secure", secure,
                   "serve STLS on port 110 and POP3 over TLS on 995 with a new self-signed certificate for this "
                   "machine's name (CORVANEP.PEM), and allow USER/PASS and AUTH PLAIN only on secured "
                   "connections (Login_Disabled); without it the base serves plain POP3 on port 110");
    // The demo password is a setting, never a command-line word (process lists show those).
    const char *demo_env = std::getenv("CORVANE_DEMO_PASSWORD");
    std::string demo_password = demo_env && *demo_env ? demo_env : host::kDefaultDemoPassword;
    std::string init_owner;
    init->add_option("--owner", init_owner, "give the new directory and everything in it to USER, the server's user");
    init->callback([&] {
        result = host::run_init(init_dir.empty() ? host::resolve_base(base) : init_dir, demo, secure, demo_password,
                                init_owner);
    });

    std::string module_path;
    CLI::App *serve = app.add_subcommand("serve", "run the server in the foreground until SIGTERM or SIGINT");
    with_base(serve);
    with_local(serve);
    serve->add_option("--module", module_path, "the module to load (default: libcorvanep.so beside corvane)");
    serve->callback([&] { result = host::run_serve(host::resolve_base(base), module_path); });

    CLI::App *ctl = app.add_subcommand("ctl", "control the running server");
    with_base(ctl);
    with_local(ctl);
    ctl->require_subcommand(1);
    std::string key, value;
    struct CtlAction {
        const char *name, *help;
        int args;
    };
    const CtlAction actions[] = {
        {"stats", "show the statistics rows", 0},
        {"state", "show the run state", 0},
        {"pause", "refuse new sessions right after admission", 0},
        {"resume", "accept sessions again", 0},
        {"enable", "listen for connections", 0},
        {"disable", "close the listening sockets", 0},
        {"sessions", "list the live sessions", 0},
        {"get", "show a keyed setting (KEY, e.g. server_port)", 1},
        {"set", "change a keyed setting (KEY VALUE); permanent after `save`", 2},
        {"save", "write the settings back to CORVANE.INI", 0},
        {"reload", "re-read CORVANE.INI and POP3.PRO (and the certificate, CORVANEP.ACL, the balancers); apply "
                   "what differs, say what needs the listeners reopened or a restart",
         0},
    };
    for (const CtlAction &a : actions) {
        CLI::App *sub = ctl->add_subcommand(a.name, a.help);
        with_base(sub);
        if (a.args >= 1)
            sub->add_option("KEY", key, "setting name")->required();
        if (a.args >= 2)
            sub->add_option("VALUE", value, "new value (integers as decimal text)")->required();
        std::string name = a.name;
        int args = a.args;
        sub->callback([&, name, args] {
            std::vector<std::string> list;
            if (args >= 1)
                list.push_back(key);
            if (args >= 2)
                list.push_back(value);
            result = host::run_ctl(host::resolve_base(base), name, list);
        });
    }

    CLI::App *console =
        app.add_subcommand("console", "print a one-time login link of the running server's web console");
    with_base(console);
    console->callback([&] { result = host::run_console(host::resolve_base(base)); });

    CLI::App *user = app.add_subcommand("user", "manage POP3 users (passwords from standard input or a prompt)");
    with_base(user);
    user->require_subcommand(1);
    std::string user_name;
    bool apop = false;
    const std::pair<const char *, const char *> user_actions[] = {
        {"add", "add a user"},
        {"passwd", "change a user's password"},
        {"list", "list users"},
        {"show", "say which user source knows NAME and what it maps (maildrop, entry, addresses)"},
    };
    for (auto [name, help] : user_actions) {
        CLI::App *sub = user->add_subcommand(name, help);
        with_base(sub);
        std::string action = name;
        if (action != "list")
            sub->add_option("NAME", user_name, "user name")->required();
        if (action == "add" || action == "passwd")
            sub->add_flag("--apop", apop, "store the password recoverably, so that APOP works");
        sub->callback([&, action] { result = host::run_user(host::resolve_base(base), action, user_name, apop); });
    }

    host::DeliverOptions delivery;
    CLI::App *deliver = app.add_subcommand("deliver", "put a message (FILE or standard input) into a maildrop; exit "
                                                      "codes for an MTA: 67 unknown user, 75 try again later, "
                                                      "65 unusable input");
    with_base(deliver);
    deliver->add_option("USER", delivery.user, "recipient user, or a login alias (POPALIAS.COR) of one")->required();
    deliver->add_option("FILE", delivery.file, "message file (default: standard input)");
    deliver->add_option("--sender", delivery.sender,
                        "envelope sender: adds \"Return-Path: <ADDR>\" (\"\" for a bounce)");
    deliver->add_option("--recipient", delivery.recipient, "envelope recipient: adds \"Delivered-To: ADDR\"");
    deliver->callback([&] { result = host::run_deliver(host::resolve_base(base), delivery); });

    CLI::App *check = app.add_subcommand("check", "look for owners, modes and certificates that would hurt the server "
                                                  "(exit 1 when a problem is found)");
    with_base(check);
    check->callback([&] { result = host::run_check(host::resolve_base(base)); });

    CLI::App *queue = app.add_subcommand("queue", "the mail queue: messages waiting for the MTA");
    with_base(queue);
    queue->require_subcommand(1);
    std::string job_id;
    const std::pair<const char *, const char *> queue_actions[] = {
        {"list", "list the queued jobs with their recipients and state"},
        {"show", "show one job (ID) and its message"},
        {"delete", "remove one job (ID) without returning it"},
        {"flush", "attempt every job now"},
    };
    for (auto [name, help] : queue_actions) {
        CLI::App *sub = queue->add_subcommand(name, help);
        with_base(sub);
        std::string action = name;
        if (action == "show" || action == "delete")
            sub->add_option("ID", job_id, "job id, as `queue list` shows it")->required();
        sub->callback([&, action] { result = host::run_queue(host::resolve_base(base), action, job_id); });
    }

    host::add_admin_commands(app, base, result);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    } catch (const std::exception &e) {
        return host::fail(e.what());
    }
    return result;
}
