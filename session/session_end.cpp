// The end of a session, written once: the steps (maildrop, log line, disconnect event,
// connection, slot, console item) and, per way of ending, the order they run in.
#include "session/session_end.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <span>

#include "config/settings.h"
#include "events/daemon.h"
#include "admission/address_limit.h"
#include "maildrop/maildrop.h"
#include "module/ctime_text.h"
#include "module/log.h"
#include "module/module_state.h"
#include "module/statistics.h"
#include "record/session_reply.h"
#include "record/session_texts.h"
#include "platform/session_report.h"
#include "session/session_summary.h"

namespace cp {
namespace {

enum class Step {
    CountAbnormal,      // counter 2002 + 1 (closing took it back for a session that quit)
    CommitIfFinal,      // an aborted session commits when DELETE IS FINAL is set
    GiveBackMaildrop,   // message lists freed, CloseMailbox (nothing when none is held)
    LogElapsed,         // "%d sec. elapsed, connection closed %s\x01\n"
    Summary,            // the summary line and the session's report to the host (session_summary.h)
    DisconnectEvent,    // CPEVT_DISCONNECT
    RefusePaused,       // "-ERR Server temporarily unavailable - please try later."
    FlushOutput,        // tcp_flush
    CloseConnection,    // tcp_close_connection, tcp_after (0)
    GiveBackSlot,       // active_sessions - 1 and the address's share, under lock 4
    DestroyConsoleItem, // "UPDATE", then DestroyObject
};

// The session end of the command loop. The message lists are given back before
// CPEVT_DISCONNECT: the extension sees no messages.
// The summary follows the close line and comes while the connection is still open (its
// end cause and TLS state are read from it).
constexpr Step kFinished[] = {Step::CountAbnormal,   Step::CommitIfFinal,   Step::GiveBackMaildrop,
                              Step::LogElapsed,      Step::Summary,         Step::DisconnectEvent,
                              Step::CloseConnection, Step::GiveBackSlot,    Step::DestroyConsoleItem};
// A failed handshake on the direct TLS port: no event, no log line of the elapsed time.
constexpr Step kDirectTlsFailed[] = {Step::Summary, Step::FlushOutput, Step::CloseConnection,
                                     Step::DestroyConsoleItem, Step::GiveBackSlot};
// A session refused while the server is paused: the extension hears of it before the refusal.
constexpr Step kPaused[] = {Step::DisconnectEvent, Step::RefusePaused, Step::LogElapsed,        Step::Summary,
                            Step::CloseConnection, Step::GiveBackSlot, Step::DestroyConsoleItem};

struct Way {
    std::span<const Step> steps;
    int lock_site; // names the caller of lock 4 in deadlock reports
    int end;       // CV_END_* for the summary; 0: judged from the session (session_end_reason)
};

Way way_of(SessionEnding how) {
    switch (how) {
    case SessionEnding::DirectTlsFailed:
        return {kDirectTlsFailed, SITE_SESSION_TLS_FAILED, CV_END_TLS_FAILED};
    case SessionEnding::Paused:
        return {kPaused, SITE_SESSION_PAUSED, CV_END_REFUSED};
    case SessionEnding::Finished:
        break;
    }
    return {kFinished, SITE_SESSION_END, 0};
}

// Frees the message lists and hands the maildrop's grant back to the host. Once done it has
// nothing left to give, so the closing and the session end may both call it.
void give_back_maildrop(PopSession &s) {
    session_release_messages(&s);
    if (s.open_steps != 0 && host().CloseMailbox)
        host().CloseMailbox(&s.mailbox);
    s.open_steps = 0;
}

void log_elapsed(PopSession &s) {
    time_t now = time(nullptr);
    char when[CTIME_TEXT_SIZE];
    ctime_text(now, when);
    log_message(s.console_item, "%d sec. elapsed, connection closed %s\x01\n", static_cast<int>(now - s.start_time),
                when);
}

void close_connection(PopSession &s) {
    tcp_close_connection(s.conn);
    s.conn = nullptr;
    tcp_after(0);
}

void give_back_slot(PopSession &s, int site) {
    LockGuard guard(LOCK_SESSIONS, site);
    module().active_sessions--;
    if (s.address_slot[0])
        address_slot_give_back_locked(s.address_slot);
    s.address_slot[0] = '\0';
}

void destroy_console_item(PopSession &s) {
    const HostObjectInterface *objects = host_objects();
    if (!objects || !s.console_item)
        return;
    objects->ObjectCommand(s.console_item, "UPDATE", nullptr, 0, 0, 0, 0);
    objects->DestroyObject(s.console_item);
    s.console_item = 0;
}

void run_step(PopSession &s, Step step, const Way &way) {
    const int lock_site = way.lock_site;
    switch (step) {
    case Step::CountAbnormal:
        stat_update(STAT_ABNORMAL_TERMINATIONS, 1);
        return;
    case Step::CommitIfFinal:
        if (s.state() == STATE_ABORT && (s.profile_flags() & PROFILE_DELETE_IS_FINAL))
            commit_if_open(s);
        return;
    case Step::GiveBackMaildrop:
        give_back_maildrop(s);
        return;
    case Step::LogElapsed:
        log_elapsed(s);
        return;
    case Step::Summary:
        session_summary(s, way.end ? way.end : session_end_reason(s));
        return;
    case Step::DisconnectEvent:
        daemon_event(s, CPEVT_DISCONNECT, 0);
        return;
    case Step::RefusePaused:
        reply_unchecked(s, texts::PAUSED);
        return;
    case Step::FlushOutput:
        tcp_flush(s.conn);
        return;
    case Step::CloseConnection:
        close_connection(s);
        return;
    case Step::GiveBackSlot:
        give_back_slot(s, lock_site);
        return;
    case Step::DestroyConsoleItem:
        destroy_console_item(s);
        return;
    }
}

} // namespace

void commit_if_open(PopSession &s) {
    if (s.open_steps == 2)
        (void)update_maildrop(s);
}

void session_closing(PopSession &s) {
    stat_update(STAT_ABNORMAL_TERMINATIONS, -1);
    give_back_maildrop(s);
    if (s.state() != STATE_END_BY_EXTENSION) {
        char line[300];
        std::snprintf(line, sizeof line, texts::CLOSING, settings_host_name());
        reply_unchecked(s, line);
    }
}

void session_finish(PopSession &s, SessionEnding how) {
    const Way way = way_of(how);
    for (Step step : way.steps)
        run_step(s, step, way);
    session_release(&s);
}

} // namespace cp
