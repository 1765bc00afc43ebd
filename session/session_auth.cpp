// USER, PASS, RPOP and APOP: who the client is, judged by the host, with the session's
// failure count, the blacklist and the account lockout after too many failures. AUTH
// (session_sasl.cpp) goes through the same steps (login.h).
// Security: arguments are client input. Nothing of a password or digest is logged or echoed;
// the line buffer holding one is wiped once it has been judged.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "config/aliases.h"
#include "config/settings.h"
#include "events/daemon.h"
#include "admission/blacklist.h"
#include "admission/client_key.h"
#include "admission/login_failures.h"
#include "admission/refusal_log.h"
#include "module/log.h"
#include "module/module_state.h"
#include "module/statistics.h"
#include "session/stop_wait.h"
#include "platform/session_report.h"
#include "session/apop.h"
#include "session/commands.h"
#include "session/login.h"
#include "session/selectors.h"
#include "record/session_reply.h"
#include "record/session_texts.h"
#include "session/session_summary.h"

namespace cp {
namespace {

constexpr int USERNAME_SIZE = 256;
constexpr int LOCAL_NAME_SIZE = 128;

void wipe(char *text) { explicit_bzero(text, std::strlen(text)); }

// Every failed proof is answered only after Login_Failure_Delay seconds, so that one
// connection guesses slowly. The session's own thread waits, holding no lock; a shut-down of
// the module or of the connection (the host ending its sessions, `ctl kick`) ends the wait.
void pause_before_answer(PopSession &s) {
    const int delay = settings().login_failure_delay;
    if (delay <= 0)
        return;
    stat_update(STAT_LOGIN_FAILURES_DELAYED, 1);
    (void)wait_unless_stopping(delay, s.conn);
}

// The third failure: end the session, blacklist the peer, lock a local account.
void too_many_failures(PopSession &s, bool listed_now) {
    stat_update(STAT_MULTIPLE_PASSWORD_FAILURES, 1);
    log_message(s.console_item, "\a***** User %s - Excessive Password Failures.\n", s.username());
    pause_before_answer(s);
    (void)reply(s, texts::LOGIN_TOO_MANY);
    if (!(s.conn_flags() & ACL_WHITELIST) && !listed_now)
        blacklist_add(s);
    const HostInterface &h = host();
    if (ServerSettings::lock_accounts && h.LookupLocalUser) {
        char local_name[LOCAL_NAME_SIZE];
        std::snprintf(local_name, sizeof local_name, "%.127s", s.username());
        char info[LOCAL_NAME_SIZE] = {};
        if (h.LookupLocalUser(s.username(), local_name, info))
            (void)lock_account(s.username());
    }
    s.set_state(STATE_ABORT);
}

// The failures of the client's address across its sessions (login_failures.h): each is logged
// with its count; the one that reaches the limit puts the address on the short-term blacklist,
// so that its next connections are refused. True when the address is past its limit: the
// session then ends as after its own third failure, but no account is locked for it (a guesser
// trying many names would otherwise lock them all). `listed_now`: this failure blacklisted it.
bool address_past_limit(PopSession &s, bool &listed_now) {
    listed_now = false;
    // An IPv6 client is counted by its /64 (client_key.h).
    const AddressFailure seen =
        login_failure_from(client_key_text(s.peer_text).c_str(), s.conn_flags() & ACL_WHITELIST);
    if (seen.count == 0)
        return false;
    const ServerSettings &cfg = settings();
    const int limit = cfg.address_failure_limit, window = cfg.address_failure_window;
    log_message(s.console_item, "Login failure %d of %d from %s within %d sec.\n", seen.count, limit,
                s.peer_text, window);
    if (!seen.limit)
        return false;
    TcpAddress key{};
    (void)client_key(s.peer_text, key);
    if (!blacklist_contains(key)) {
        stat_update(STAT_ADDRESSES_BLACKLISTED, 1);
        log_message(s.console_item, "\a***** Host %s - %d login failures within %d sec.\n", s.peer_text,
                    seen.count, window);
        blacklist_add(s);
        listed_now = true;
    }
    return true;
}

void login_failed(PopSession &s) {
    s.failures++;
    bool listed_now = false;
    const bool address_stopped = address_past_limit(s, listed_now);
    if (s.failures > ServerSettings::max_password_failures) {
        too_many_failures(s, listed_now);
        return;
    }
    stat_update(STAT_PASSWORD_FAILURES, 1);
    console_print(s.console_item, "* User %s, username or password failure (%d of %d)", s.username(), s.failures,
                  ServerSettings::max_password_failures);
    pause_before_answer(s);
    if (address_stopped) {
        (void)reply(s, texts::LOGIN_TOO_MANY);
        s.set_state(STATE_ABORT);
        return;
    }
    (void)reply(s, texts::LOGIN_INVALID);
    std::memset(s.username(), 0, USERNAME_SIZE);
}

enum class Proof { Password, Apop };

void judge(PopSession &s, char *arg, Proof proof, int mechanism) {
    if (proof == Proof::Password && s.username()[0] == '\0') {
        wipe(arg);
        (void)reply(s, texts::WHO_ARE_YOU);
        return;
    }
    bool accepted;
    if (arg[0] == '\0' && settings().no_nul_passwords)
        accepted = false;
    else if (proof == Proof::Apop)
        accepted = apop_check(arg, s.apop_timestamp, s.username()) != 0;
    else
        accepted = host().VerifyUserPassword && host().VerifyUserPassword(s.username(), 0, arg, 1) != 0;
    wipe(arg);
    if (!accepted) {
        login_failed(s);
        report_login(s, mechanism, CV_LOGIN_REJECTED);
        return;
    }
    s.tally.pending_mechanism = mechanism; // answered by the maildrop's opening
    (void)daemon_event(s, proof == Proof::Apop ? CPEVT_APOP_LOGIN : CPEVT_LOGIN, 0);
    s.set_state(STATE_OPEN_MAILDROP); // the maildrop opening sends the welcome line
}

} // namespace

bool plaintext_login_allowed(PopSession &s) {
    const ServerSettings &cfg = settings();
    return !((cfg.ssl_mode & SSL_MODE_STLS) && cfg.login_disabled && !tcp_is_secure(s.conn) &&
             !(s.conn_flags() & ACL_ALLOW_PLAINTEXT));
}

bool take_login_name(PopSession &s, char *name) {
    (void)parse_login_selectors(s, name);
    resolve_login_alias(s.username(), USERNAME_SIZE - 1);
    if (ServerSettings::lock_accounts && account_is_locked(s.username())) {
        log_session_refusal(s.console_item, Refusal::AccountLocked, client_key_text(s.peer_text).c_str(),
                            "Account %s is temporarily locked - refusing login from %s.\n", s.username(),
                            s.peer_text);
        (void)reply(s, texts::ACCOUNT_LOCKED);
        s.set_state(STATE_ABORT);
        return false;
    }
    return true;
}

void judge_password(PopSession &s, char *password, int mechanism) {
    judge(s, password, Proof::Password, mechanism);
}

void cmd_user(PopSession &s, char *arg) {
    if (!plaintext_login_allowed(s)) {
        (void)reply(s, texts::USER_NEEDS_STLS);
        return;
    }
    if (take_login_name(s, arg))
        (void)replyf(s, texts::USER_KNOWN, s.username());
}

void cmd_pass(PopSession &s, char *arg) { judge_password(s, arg, CV_LOGIN_USER_PASS); }

void cmd_apop(PopSession &s, char *arg) { judge(s, arg, Proof::Apop, CV_LOGIN_APOP); }

} // namespace cp
