// STLS (RFC 2595): switches the connection to TLS in place. Unread input is discarded before
// the handshake, so nothing a client pipelined in clear text is read as if it were secured.
#include "config/settings.h"
#include "module/log.h"
#include "module/statistics.h"
#include "platform/session_report.h"
#include "session/commands.h"
#include "record/session_reply.h"
#include "record/session_texts.h"

namespace cp {

void cmd_stls(PopSession &s, char *) {
    if (tcp_is_secure(s.conn)) {
        (void)reply(s, texts::ALREADY_SECURED);
        return;
    }
    const ServerSettings &cfg = settings();
    const char *certfile = cfg.ssl_certfile; // one load: the text the handshake uses
    if (!(cfg.ssl_mode & SSL_MODE_STLS) || !certfile || !certfile[0]) {
        (void)reply(s, texts::STLS_UNAVAILABLE);
        return;
    }
    if (!reply(s, texts::STLS_BEGIN))
        return;
    (void)tcp_flush_input(s.conn);
    if (tcp_starttls(s.conn, certfile, 0, TCP_TLS_STLS) != 1) {
        stat_update(STAT_STLS_FAILED, 1);
        s.tally.end_hint = CV_END_TLS_FAILED;
        s.set_state(STATE_ABORT);
        return;
    }
    stat_update(STAT_STLS_SUCCEEDED, 1);
    console_print(s.console_item, "Connection is now SSL/TLS secured.");
}

} // namespace cp
