// AUTH (RFC 5034) with the PLAIN mechanism (RFC 4616): the mechanism list, the initial or
// continued response, and then exactly the login of USER and PASS (login.h): the same
// plaintext rule, alias, account lock, host check, failure count and login event.
// Security: the response carries the password. It is decoded in place in the line buffer,
// never logged or echoed (the session log masks it), and the whole buffer is wiped before
// the command returns. The continued response is bounded like every other line.
#include <strings.h>

#include <cstring>

#include "session/commands.h"
#include "platform/session_report.h"
#include "session/login.h"
#include "session/sasl.h"
#include "record/session_reply.h"
#include "record/session_texts.h"
#include "session/session_thread.h"

namespace cp {
namespace {

constexpr int USERNAME_SIZE = 256;

// Wipes the line buffer on every way out: it held the response, decoded or not.
struct LineWipe {
    PopSession &s;
    ~LineWipe() { explicit_bzero(s.line, sizeof s.line); }
};

void list_mechanisms(PopSession &s) {
    if (!reply_buffered(s, texts::AUTH_MECHANISMS))
        return;
    if (plaintext_login_allowed(s) && !reply_buffered(s, texts::AUTH_MECHANISM_PLAIN))
        return;
    (void)reply(s, texts::LIST_END);
}

// Sends the empty challenge and reads the client's response into the line buffer. Null when
// the session ends instead (connection lost, time-out, a line over its limit).
char *read_response(PopSession &s) {
    if (!reply(s, texts::AUTH_CONTINUE))
        return nullptr;
    if (tcp_gets(s.conn, s.line, SESSION_LINE_SIZE - 1) < 1) {
        s.set_state(STATE_ABORT);
        return nullptr;
    }
    s.line[SESSION_LINE_SIZE - 1] = '\0';
    size_t n = std::strlen(s.line);
    if (n > static_cast<size_t>(SESSION_MAX_AUTH_RESPONSE)) {
        refuse_overlong_line(s);
        return nullptr;
    }
    while (n > 0 && (s.line[n - 1] == '\n' || s.line[n - 1] == '\r' || s.line[n - 1] == ' ' || s.line[n - 1] == '\t'))
        s.line[--n] = '\0';
    return s.line;
}

// A PLAIN response: refused when it is no valid message, else the login of USER and PASS.
void plain_login(PopSession &s, char *response) {
    PlainCredentials c;
    switch (decode_plain_response(response, c)) {
    case PlainResult::Cancelled:
        (void)reply(s, texts::AUTH_CANCELLED);
        return;
    case PlainResult::BadBase64:
        (void)reply(s, texts::AUTH_BAD_BASE64);
        return;
    case PlainResult::Malformed:
        (void)reply(s, texts::AUTH_MALFORMED);
        return;
    case PlainResult::Ok:
        break;
    }
    if (!take_login_name(s, c.authcid))
        return;
    // The identity to act as must be the one proved: no logging in as someone else.
    if (!authzid_is_user(c.authzid, c.authcid, s.username())) {
        std::memset(s.username(), 0, USERNAME_SIZE);
        (void)reply(s, texts::AUTH_OTHER_USER);
        return;
    }
    judge_password(s, c.password, CV_LOGIN_AUTH_PLAIN);
}

} // namespace

void cmd_auth(PopSession &s, char *arg) {
    LineWipe wipe{s};
    if (arg[0] == '\0') {
        list_mechanisms(s);
        return;
    }
    AuthArgument a = split_auth_argument(arg);
    if (strcasecmp(a.mechanism, "PLAIN") != 0) {
        (void)reply(s, texts::AUTH_UNKNOWN_MECHANISM);
        return;
    }
    if (!plaintext_login_allowed(s)) {
        (void)reply(s, texts::AUTH_NEEDS_STLS);
        return;
    }
    char *response = a.initial_response ? a.initial_response : read_response(s);
    if (response)
        plain_login(s, response);
}

void cmd_auth_after_login(PopSession &s, char *) {
    LineWipe wipe{s};
    (void)reply(s, texts::AUTH_AFTER_LOGIN);
}

} // namespace cp
