// Opening the maildrop after a proved login: the host grants the mailbox, the scan lists it,
// and the welcome line reports what the client will see.
#include <cstdio>
#include <cstring>

#include "admission/refusal_log.h"
#include "maildrop/maildrop.h"
#include "module/log.h"
#include "module/module_state.h"
#include "platform/session_report.h"
#include "session/commands.h"
#include "record/session_reply.h"
#include "record/session_texts.h"
#include "session/session_summary.h"

namespace cp {
namespace {

constexpr int USERNAME_SIZE = 256;

// The answer to a proved login went out: the host hears how it was answered.
void answer_login(PopSession &s, int result) {
    if (s.tally.pending_mechanism)
        report_login(s, s.tally.pending_mechanism, result);
    s.tally.pending_mechanism = 0;
}

void set_console_username(PopSession &s) {
    const HostObjectInterface *objects = host_objects();
    if (objects && objects->SetObjectValue && s.console_item)
        objects->SetObjectValue(s.console_item, "Username", 0, s.username(), std::strlen(s.username()) + 1);
}

} // namespace

void open_maildrop(PopSession &s) {
    const HostInterface &h = host();
    if (!h.OpenMailbox || !h.OpenMailbox(s.username(), 0, &s.mailbox)) {
        // The host grants a proved user's maildrop to one session at a time: another one holds it.
        log_session_refusal(s.console_item, Refusal::MailboxInUse, s.peer_text,
                            "Mailbox of %s in use or unavailable - refusing login from %s.\n", s.username(),
                            s.peer_text);
        reply_unchecked(s, texts::MAILBOX_REFUSED);
        answer_login(s, CV_LOGIN_UNAVAILABLE);
        std::memset(s.username(), 0, USERNAME_SIZE);
        // Even after a failed write: the next read then ends the session.
        s.set_state(STATE_AUTHORIZATION);
        return;
    }
    s.open_steps = 1;
    if (!maildrop_scan(s)) {
        // Give the grant back, so that a new login in this session can be granted afresh.
        if (h.CloseMailbox) {
            h.CloseMailbox(&s.mailbox);
            s.open_steps = 0;
        }
        const bool answered = reply(s, texts::MAILBOX_ERROR);
        answer_login(s, CV_LOGIN_UNAVAILABLE);
        if (!answered)
            return;
        s.set_state(STATE_AUTHORIZATION);
        std::memset(s.username(), 0, USERNAME_SIZE);
        return;
    }
    log_message(s.console_item, "User %s, (%d) %d messages, %d bytes\n", s.username(),
                static_cast<int>(s.profile_flags()), s.message_count(), s.message_bytes());
    set_console_username(s);
    std::snprintf(s.tally.user, sizeof s.tally.user, "%s", s.username());
    const bool welcomed = replyf(s, texts::WELCOME, s.message_count(), s.message_bytes());
    answer_login(s, CV_LOGIN_ACCEPTED);
    if (!welcomed)
        return;
    s.set_state(STATE_TRANSACTION);
    s.open_steps = 2;
    s.highest_accessed = 0;
}

} // namespace cp
