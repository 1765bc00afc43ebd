/* Registration of init, serve, ctl, console, user, deliver, check and queue; each command's
 * work is in its own file (host_init.cpp, host_ctl.cpp, host_users.cpp, ...).
 */
#include <cstdlib>
#include <vector>

#include "host_admin.h"
#include "host_command_line.h"
#include "host_commands.h"
#include "host_values.h"

namespace host {
namespace {

// Declares the command-line grammar with CLI11 and ties each command to the function that does its
// work. An add function runs before parsing: it creates a subcommand, binds its options to storage
// that outlives the call, and installs a callback. CLI11 fills that storage while parsing and then
// runs the callback of the chosen command, which turns the parsed base into a directory with
// resolve_base, calls the run function and leaves its return value in CommandLine::result. Option
// values live in function-local statics, so these functions suit one command line per process, not
// repeated or concurrent parsers.
constexpr const char *kBaseHelp = "base directory (default: $CORVANE_BASE, else the current directory)";
constexpr const char *kLocalHelp = "this host's directory for its control socket, pid file, scratch files and "
                                   "local: logs (default: $CORVANE_LOCAL_DIR, else [Host] Local_Dir, else the base)";

// `ctl kick SESSION`, `ctl blacklist|locks [clear]`.
void add_ctl_lists(CLI::App *ctl, CommandLine &line) {
    // The callbacks copy this pointer and run long after this function has returned, so the
    // CommandLine must stay at the same address until parsing is over.
    CommandLine *cl = &line;
    // Static because CLI11 keeps references to these strings and writes them during the parse,
    // when locals of this function would be gone. Lambdas can use them without a capture for the
    // same reason.
    static std::string session, clear_word;
    CLI::App *kick = ctl->add_subcommand("kick", "end a session at once (SESSION as `ctl sessions` numbers it); "
                                                 "its maildrop is not updated, as when a client drops");
    with_base(kick, line);
    kick->add_option("SESSION", session, "session number")->required();
    // The base is resolved inside the callback, not at registration, because cl->base holds no
    // parsed value until then. The same holds for session, which is read when the list is built.
    kick->callback([cl] { cl->result = run_ctl(resolve_base(cl->base), "kick", {session}); });
    const std::pair<const char *, const char *> lists[] = {
        {"blacklist", "list the short-term blacklist (address, seconds left); `blacklist clear` empties it"},
        {"locks", "list the locked accounts (name, seconds left); `locks clear` lifts every lock"},
    };
    for (auto [name, text] : lists) {
        CLI::App *sub = ctl->add_subcommand(name, text);
        with_base(sub, line);
        // IsMember rejects other words during the parse, so the callback sees either an empty
        // string (no ACTION given) or exactly "clear". Both lists can share clear_word because ctl
        // accepts a single subcommand per run.
        sub->add_option("ACTION", clear_word, "`clear` to empty the list")->check(CLI::IsMember({"clear"}));
        // An owned copy for the callback: name is a structured binding that ends with this loop
        // pass, and C++17 does not let a lambda capture one.
        std::string action = name;
        sub->callback([cl, action] {
            std::vector<std::string> args;
            // A bare `ctl locks` passes an empty list, which asks for the listing; `ctl locks
            // clear` passes {"clear"}.
            if (!clear_word.empty())
                args.push_back(clear_word);
            cl->result = run_ctl(resolve_base(cl->base), action, args);
        });
    }
}

} // namespace

// Called for a parent command and again for its subcommands, all writing the same line.base, so
// --base is accepted on either side of the inner name: `ctl --base D stats` or `ctl stats --base
// D`.
void with_base(CLI::App *command, CommandLine &line) { command->add_option("--base", line.base, kBaseHelp); }

// Unlike --base, the value is not stored in CommandLine: CLI11 hands it to set_local_dir_option
// when the option is present, before the command's callback runs. Without the option that function
// is not called from here.
void with_local(CLI::App *command) {
    command->add_option_function<std::string>("--local-dir", set_local_dir_option, kLocalHelp);
}

void add_init(CommandLine &line) {
    CommandLine *cl = &line;
    static std::string init_dir, init_owner;
    static bool demo = false, secure = false;
    CLI::App *init = line.app.add_subcommand("init", "create a base directory with CORVANE.INI and the mail layout");
    with_base(init, line);
    init->add_option("DIR", init_dir, "the directory to create (default: the base directory)");
    init->add_flag("--demo", demo, "add a demo user, sample messages, a certificate and loopback ports");
    init->add_flag("--secure", secure,
                   "serve STLS on port 110 and POP3 over TLS on 995 with a new self-signed certificate for this "
                   "machine's name (CORVANEP.PEM), and allow USER/PASS and AUTH PLAIN only on secured "
                   "connections (Login_Disabled); without it the base serves plain POP3 on port 110");
    init->add_option("--owner", init_owner, "give the new directory and everything in it to USER, the server's user");
    init->callback([cl] {
        // The demo password is a setting, never a command-line word (process lists show those).
        const char *demo_env = std::getenv("CORVANE_DEMO_PASSWORD");
        // An empty CORVANE_DEMO_PASSWORD counts as unset and gives the default too.
        std::string demo_password = demo_env && *demo_env ? demo_env : kDefaultDemoPassword;
        // A DIR argument wins over --base; resolve_base is consulted only when DIR is absent.
        cl->result =
            run_init(init_dir.empty() ? resolve_base(cl->base) : init_dir, demo, secure, demo_password, init_owner);
    });
}

void add_serve(CommandLine &line) {
    CommandLine *cl = &line;
    static std::string module_path;
    CLI::App *serve = line.app.add_subcommand("serve", "run the server in the foreground until SIGTERM or SIGINT");
    with_base(serve, line);
    with_local(serve);
    serve->add_option("--module", module_path, "the module to load (default: libcorvanep.so beside corvane)");
    // module_path is still empty when --module was not given, and run_serve receives it that way.
    serve->callback([cl] { cl->result = run_serve(resolve_base(cl->base), module_path); });
}

void add_ctl(CommandLine &line) {
    CommandLine *cl = &line;
    CLI::App *ctl = line.app.add_subcommand("ctl", "control the running server");
    with_base(ctl, line);
    with_local(ctl);
    // Exactly one subcommand: a bare `ctl` is a parse error, and two actions cannot share key and
    // value in one run.
    ctl->require_subcommand(1);
    static std::string key, value;
    struct CtlAction {
        const char *name, *help;
        // Number of positional words the action takes, 0 to 2. It decides both which options are
        // registered and which values the callback forwards, so a new row needs no other change
        // here.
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
        with_base(sub, line);
        if (a.args >= 1)
            sub->add_option("KEY", key, "setting name")->required();
        if (a.args >= 2)
            sub->add_option("VALUE", value, "new value (integers as decimal text)")->required();
        // Copied because the table is local to this function; a callback that kept a reference to
        // the row would read it after it is gone.
        std::string name = a.name;
        int args = a.args;
        sub->callback([cl, name, args] {
            // Built from the count, not from which strings are filled: `ctl set server_port 1110`
            // sends {"server_port", "1110"}, `ctl get server_port` sends {"server_port"}, and `ctl
            // stats` sends an empty list.
            std::vector<std::string> list;
            if (args >= 1)
                list.push_back(key);
            if (args >= 2)
                list.push_back(value);
            cl->result = run_ctl(resolve_base(cl->base), name, list);
        });
    }
    add_ctl_lists(ctl, line);
}

void add_console(CommandLine &line) {
    CommandLine *cl = &line;
    CLI::App *console =
        line.app.add_subcommand("console", "print a one-time login link of the running server's web console");
    with_base(console, line);
    console->callback([cl] { cl->result = run_console(resolve_base(cl->base)); });
}

void add_user(CommandLine &line) {
    CommandLine *cl = &line;
    CLI::App *user =
        line.app.add_subcommand("user", "manage POP3 users (passwords from standard input or a prompt)");
    with_base(user, line);
    user->require_subcommand(1);
    // One name for the five user subcommands, which is sound because require_subcommand(1) lets
    // just one of them run.
    static std::string user_name;
    static bool apop = false, remove_mail = false;
    const std::pair<const char *, const char *> user_actions[] = {
        {"add", "add a user"},
        {"passwd", "change a user's password"},
        {"list", "list users"},
        {"show", "say which user source knows NAME and what it maps (maildrop, entry, addresses)"},
    };
    for (auto [name, help] : user_actions) {
        CLI::App *sub = user->add_subcommand(name, help);
        with_base(sub, line);
        std::string action = name;
        // `user list` takes no NAME, so its callback passes an empty user_name.
        if (action != "list")
            sub->add_option("NAME", user_name, "user name")->required();
        // For list and show the flag is not registered, so apop stays false in the shared callback
        // below.
        if (action == "add" || action == "passwd")
            sub->add_flag("--apop", apop, "store the password recoverably, so that APOP works");
        sub->callback([cl, action] { cl->result = run_user(resolve_base(cl->base), action, user_name, apop); });
    }
    // Kept out of the table because it has a flag of its own and calls run_user_del instead of
    // run_user.
    CLI::App *del = user->add_subcommand("del", "delete a user; the maildrop is kept unless --remove-mail is given");
    with_base(del, line);
    del->add_option("NAME", user_name, "user name")->required();
    del->add_flag("--remove-mail", remove_mail, "also delete the maildrop and every message in it");
    del->callback([cl] { cl->result = run_user_del(resolve_base(cl->base), user_name, remove_mail); });
}

void add_deliver(CommandLine &line) {
    CommandLine *cl = &line;
    // Options are bound straight to the fields, so one that is not given leaves the default of
    // DeliverOptions in place.
    static DeliverOptions delivery;
    CLI::App *deliver = line.app.add_subcommand("deliver", "put a message (FILE or standard input) into a maildrop; "
                                                           "exit codes for an MTA: 67 unknown user, 75 try again "
                                                           "later, 65 unusable input");
    with_base(deliver, line);
    deliver->add_option("USER", delivery.user, "recipient user, or a login alias (POPALIAS.COR) of one")->required();
    deliver->add_option("FILE", delivery.file, "message file (default: standard input)");
    deliver->add_option("--sender", delivery.sender,
                        "envelope sender: adds \"Return-Path: <ADDR>\" (\"\" for a bounce)");
    deliver->add_option("--recipient", delivery.recipient, "envelope recipient: adds \"Delivered-To: ADDR\"");
    deliver->callback([cl] { cl->result = run_deliver(resolve_base(cl->base), delivery); });
}

void add_check(CommandLine &line) {
    CommandLine *cl = &line;
    CLI::App *check = line.app.add_subcommand("check", "look for owners, modes and certificates that would hurt the "
                                                       "server (exit 1 when a problem is found)");
    with_base(check, line);
    check->callback([cl] { cl->result = run_check(resolve_base(cl->base)); });
}

void add_queue(CommandLine &line) {
    CommandLine *cl = &line;
    CLI::App *queue = line.app.add_subcommand("queue", "the mail queue: messages waiting for the MTA");
    with_base(queue, line);
    queue->require_subcommand(1);
    static std::string job_id;
    const std::pair<const char *, const char *> queue_actions[] = {
        {"list", "list the queued jobs with their recipients and state"},
        {"show", "show one job (ID) and its message"},
        {"delete", "remove one job (ID) without returning it"},
        {"flush", "attempt every job now"},
    };
    for (auto [name, help] : queue_actions) {
        CLI::App *sub = queue->add_subcommand(name, help);
        with_base(sub, line);
        std::string action = name;
        // For list and flush no ID is accepted and run_queue gets an empty job_id; for show and
        // delete the parser has already insisted on one.
        if (action == "show" || action == "delete")
            sub->add_option("ID", job_id, "job id, as `queue list` shows it")->required();
        sub->callback([cl, action] { cl->result = run_queue(resolve_base(cl->base), action, job_id); });
    }
}

} // namespace host
