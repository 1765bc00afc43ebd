// The session thread: TLS on the direct port, the greeting, the command loop with its line
// limit and Event Daemon hook, and dispatch by state; every way out ends in session_finish.
// Security: command lines are client input, bounded to 192 characters (line end included),
// AUTH lines to 255; longer lines end the session as an attack.
#include "session/session_thread.h"

#include <strings.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "events/daemon.h"
#include "admission/admission_policy.h"
#include "admission/blacklist.h"
#include "maildrop/maildrop.h"
#include "module/ctime_text.h"
#include "module/log.h"
#include "module/module_state.h"
#include "module/statistics.h"
#include "session/apop.h"
#include "session/commands.h"
#include "session/session_end.h"
#include "record/session_reply.h"
#include "record/session_texts.h"
#include "session/session_summary.h"

namespace cp {
namespace {

constexpr int MAX_EVENT_ROUNDS = 10;
constexpr int COMMAND_WORD_MAX = 127;

// Command numbers: positions in the table.
enum Command : int {
    CMD_USER, CMD_PASS, CMD_RPOP, CMD_APOP, CMD_CAPA, CMD_STLS, CMD_RSET, CMD_QUIT, CMD_NOOP,
    CMD_STAT, CMD_LIST, CMD_RETR, CMD_DELE, CMD_LAST, CMD_TOP, CMD_XTND, CMD_UIDL, CMD_AUTH, CMD_NONE
};

using Handler = void (*)(PopSession &, char *);
using Offered = bool (*)(const PopSession &);

struct CommandEntry {
    const char *name;
    Handler authorization; // null: "-ERR Please login with USER and PASS first."
    Handler transaction;   // null: no reply at all
    Offered offered;       // null: always; otherwise the command is unknown where it answers false
};

// APOP needs the greeting's timestamp; a session greeted without one (APOP_Disabled) does
// not know the command, whatever the setting says later.
bool apop_offered(const PopSession &s) { return s.apop_timestamp[0] != '\0'; }

// Searched in this order; the position is the command's number.
constexpr CommandEntry kCommands[] = {
    {"USER", cmd_user, nullptr, nullptr}, {"PASS", cmd_pass, nullptr, nullptr},
    {"RPOP", cmd_pass, nullptr, nullptr}, {"APOP", cmd_apop, nullptr, apop_offered},
    {"CAPA", cmd_capa, cmd_capa, nullptr}, {"STLS", cmd_stls, nullptr, nullptr},
    {"RSET", nullptr, cmd_rset, nullptr}, {"QUIT", nullptr, nullptr, nullptr},
    {"NOOP", nullptr, cmd_noop, nullptr}, {"STAT", nullptr, cmd_stat, nullptr},
    {"LIST", nullptr, cmd_list, nullptr}, {"RETR", nullptr, cmd_retr, nullptr},
    {"DELE", nullptr, cmd_dele, nullptr}, {"LAST", nullptr, cmd_last, nullptr},
    {"TOP", nullptr, cmd_top, nullptr},   {"XTND", nullptr, cmd_xtnd, nullptr},
    {"UIDL", nullptr, cmd_uidl, nullptr}, {"AUTH", cmd_auth, cmd_auth_after_login, nullptr},
};
static_assert(sizeof kCommands / sizeof kCommands[0] == CMD_NONE);
static_assert(CMD_NONE == SESSION_COMMAND_KINDS);

Command lookup_command(const PopSession &s, const char *word) {
    for (int i = 0; i < CMD_NONE; ++i)
        if (strcasecmp(word, kCommands[i].name) == 0)
            return !kCommands[i].offered || kCommands[i].offered(s) ? static_cast<Command>(i) : CMD_NONE;
    return CMD_NONE;
}

// The longest line accepted as a command (line end included).
size_t line_limit(const char *line) {
    return strncasecmp(line, "AUTH", 4) == 0 && (line[4] == ' ' || line[4] == '\t')
               ? SESSION_MAX_AUTH_LINE
               : SESSION_MAX_COMMAND_LINE;
}

void trim_right(char *text) {
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
}

void set_console_value(PopSession &s, const char *name, const char *value) {
    const HostObjectInterface *objects = host_objects();
    if (objects && objects->SetObjectValue && s.console_item)
        objects->SetObjectValue(s.console_item, name, 0, value, std::strlen(value) + 1);
}

// The command loop's split: word (cut to 127) and argument (white space trimmed both ends).
struct SplitLine {
    char word[COMMAND_WORD_MAX + 1];
    char *argument;
};

void split_line(char *line, SplitLine &out) {
    line[std::strcspn(line, "\r\n")] = '\0';
    trim_right(line); // the line as CPEVT_COMMAND shows it: no line end, no trailing blanks
    size_t word_len = std::strcspn(line, " \t");
    size_t n = word_len < COMMAND_WORD_MAX ? word_len : COMMAND_WORD_MAX;
    std::memcpy(out.word, line, n);
    out.word[n] = '\0';
    char *arg = line + word_len;
    while (*arg && std::isspace(static_cast<unsigned char>(*arg)))
        ++arg;
    trim_right(arg);
    out.argument = arg;
}

enum class LineOutcome { Next, Dispatch };

// Offers the line to the Event Daemon (answers 1 rewrite it, up to ten rounds) and acts on
// its answer. Dispatch: the line (possibly rewritten) goes on to the command table.
LineOutcome offer_to_daemon(PopSession &s, int event, bool &rewritten) {
    int answer = daemon_event(s, event, 1);
    switch (answer) {
    case 1:
        std::snprintf(s.line, SESSION_LINE_SIZE, "%s", s.response());
        rewritten = true;
        return LineOutcome::Next;
    case 2:
        if (s.state() < STATE_TRANSACTION) {
            daemon_event(s, CPEVT_DAEMON_LOGIN, 0);
            s.set_state(STATE_OPEN_MAILDROP);
        }
        return LineOutcome::Next;
    case 3:
        s.set_state(STATE_END_BY_EXTENSION);
        return LineOutcome::Next;
    case -2:
        s.set_state(STATE_ABORT);
        return LineOutcome::Next;
    case -1:
        return LineOutcome::Next;
    default:
        return LineOutcome::Dispatch;
    }
}

// Processes one received line (state AUTHORIZATION or TRANSACTION).
void process_line(PopSession &s) {
    int rounds = 0;
    for (;;) {
        if (++rounds > MAX_EVENT_ROUNDS) {
            log_message(s.console_item, "Race condition in CPEVT_COMMAND processing.\n");
            (void)reply(s, texts::INTERNAL_ERROR);
            s.set_state(STATE_ABORT);
            return;
        }
        s.line[SESSION_LINE_SIZE - 1] = '\0';
        if (std::strlen(s.line) > line_limit(s.line)) {
            refuse_overlong_line(s);
            return;
        }
        SplitLine split;
        split_line(s.line, split);

        bool rewritten = false;
        if (offer_to_daemon(s, CPEVT_COMMAND, rewritten) == LineOutcome::Next) {
            if (rewritten)
                continue;
            return;
        }
        if (strcasecmp(split.word, "HELP") == 0) {
            (void)reply(s, texts::HELP);
            return;
        }
        const Command command = lookup_command(s, split.word);
        tally_command(s, command);
        if (command == CMD_NONE) {
            rewritten = false;
            if (offer_to_daemon(s, CPEVT_UNKNOWN_COMMAND, rewritten) == LineOutcome::Next) {
                if (rewritten)
                    continue;
                return;
            }
            (void)reply(s, texts::UNRECOGNIZED);
            return;
        }
        if (command == CMD_QUIT) {
            const bool update = s.state() == STATE_TRANSACTION ||
                                (s.open_steps == 2 && (s.profile_flags() & PROFILE_DELETE_IS_FINAL));
            s.set_state(update ? STATE_QUIT_WITH_UPDATE : STATE_QUIT_WITHOUT_UPDATE);
            return;
        }
        const CommandEntry &entry = kCommands[command];
        if (s.state() == STATE_AUTHORIZATION) {
            if (entry.authorization)
                entry.authorization(s, split.argument);
            else
                (void)reply(s, texts::LOGIN_FIRST);
        } else if (entry.transaction) {
            entry.transaction(s, split.argument);
        }
        return;
    }
}

// Thread start up to the greeting; false when the session already ended.
bool start_session(PopSession &s) {
    g_srand(base_tick_count());
    tcp_before();
    s.tally.started = std::chrono::steady_clock::now();
    s.profile_flags() = settings().default_profile;
    char when[CTIME_TEXT_SIZE];
    ctime_text(s.start_time, when);
    char time_text[26];
    std::snprintf(time_text, sizeof time_text, "%s", when);
    trim_right(time_text);
    // Admitted: only now does the connection get a session log (a refused one leaves none).
    (void)tcp_open_session_log(s.conn);
    tcp_debug_fprintf(s.conn, "Connection from %s, %s", s.peer_text, time_text);

    const ServerSettings &cfg = settings();
    if (cfg.ssld_port != 0 && s.event_block.local_port == cfg.ssld_port) {
        if (tcp_starttls(s.conn, cfg.ssl_certfile, 0, TCP_TLS_DIRECT) != 1) {
            stat_update(STAT_DIRECT_TLS_FAILED, 1);
            log_message(s.console_item, "SSL direct-connect failure from %s, %s\n", s.peer_text, when);
            session_finish(s, SessionEnding::DirectTlsFailed);
            return false;
        }
        stat_update(STAT_DIRECT_TLS_SUCCEEDED, 1);
    }

    set_console_value(s, "Username", "[Not-logged-in]");
    set_console_value(s, "IPAddress", s.peer_text);
    if (const char *blank = std::strchr(time_text, ' ')) {
        while (*blank && std::isspace(static_cast<unsigned char>(*blank)))
            ++blank;
        set_console_value(s, "StartTime", blank);
    }
    s.failures = 0;
    s.open_steps = 0;
    s.mailbox = nullptr;

    if (module().server_paused) {
        session_finish(s, SessionEnding::Paused);
        return false;
    }

    s.set_state(STATE_AUTHORIZATION);
    // Sites that keep no recoverable passwords greet without a timestamp, and offer no APOP.
    if (settings().apop_disabled) {
        s.apop_timestamp[0] = '\0'; // no timestamp: APOP is not offered (apop_offered)
        if (!reply(s, texts::GREETING_WITHOUT_APOP))
            s.set_state(STATE_ABORT);
        return true;
    }
    make_apop_timestamp(s.apop_timestamp, sizeof s.apop_timestamp, settings_host_name());
    if (!replyf(s, texts::GREETING, s.apop_timestamp))
        s.set_state(STATE_ABORT);
    return true;
}

// The admission policy's time limit before login while the server is nearly full; a
// whitelisted address is exempt as it is from the address share.
bool prelogin_time_is_up_for(const PopSession &s) {
    if (s.conn_flags() & ACL_WHITELIST)
        return false;
    const ServerSettings &cfg = settings();
    return prelogin_time_is_up(settings_session_limit(), static_cast<int>(module().active_sessions.load()),
                               cfg.max_sessions_per_address, static_cast<long long>(time(nullptr) - s.start_time));
}

void end_slow_login(PopSession &s) {
    log_message(s.console_item, "Session from %s not logged in within %d sec. while the server is nearly full - closing.\n",
                s.peer_text, PRELOGIN_BUSY_SECONDS);
    reply_unchecked(s, texts::BUSY);
    s.set_state(STATE_ABORT);
}

} // namespace

const char *session_command_name(int command) {
    return command >= 0 && command < CMD_NONE ? kCommands[command].name : "";
}

void refuse_overlong_line(PopSession &s) {
    log_message(s.console_item, "Buffer overflow attack from %s\n", s.peer_text);
    (void)reply(s, texts::ATTACK);
    stat_update(STAT_OVERFLOW_ATTACKS, 1);
    if (!(s.conn_flags() & ACL_WHITELIST))
        blacklist_add(s);
    s.set_state(STATE_ABORT);
}

void session_thread(PopSession *session) {
    PopSession &s = *session;
    if (!start_session(s))
        return;
    for (;;) {
        switch (s.state()) {
        case STATE_AUTHORIZATION:
        case STATE_TRANSACTION:
            if (tcp_gets(s.conn, s.line, SESSION_LINE_SIZE - 1) < 1) {
                s.set_state(STATE_ABORT);
                break;
            }
            if (s.state() == STATE_AUTHORIZATION && prelogin_time_is_up_for(s)) {
                end_slow_login(s);
                break;
            }
            process_line(s);
            break;
        case STATE_OPEN_MAILDROP:
            open_maildrop(s);
            break;
        case STATE_QUIT_WITH_UPDATE:
        case STATE_END_BY_EXTENSION:
            commit_if_open(s);
            session_closing(s);
            session_finish(s, SessionEnding::Finished);
            return;
        case STATE_QUIT_WITHOUT_UPDATE:
            session_closing(s);
            session_finish(s, SessionEnding::Finished);
            return;
        default:
            session_finish(s, SessionEnding::Finished);
            return;
        }
    }
}

} // namespace cp
