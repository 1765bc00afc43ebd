// CAPA (RFC 2449): the capability table, in one place, and the list each state shows, with
// the login lines (USER, SASL PLAIN of RFC 5034) where plaintext logins are allowed.
#include <iterator>

#include "config/settings.h"
#include "session/commands.h"
#include "session/login.h"
#include "record/session_reply.h"
#include "record/session_texts.h"

namespace cp {
namespace {

// The lowest state a capability is shown in: 0 from AUTHORIZATION on, 1 in TRANSACTION only.
struct Capability {
    const char *text;
    int shown_from;
};

// STLS leads the table: the walk starts at it only where STLS can be offered (first_listed).
constexpr Capability kCapabilities[] = {
    {"STLS", 0},
    {"TOP", 0},
    {"UIDL", 0},
    {"EXPIRE NEVER", 0},
    {"IMPLEMENTATION Corvane-Win-4.80.138", 1},
};
constexpr int kStls = 0;
constexpr int kAfterStls = 1;

} // namespace

void cmd_capa(PopSession &s, char *) {
    const ServerSettings &cfg = settings();
    const bool secure = tcp_is_secure(s.conn) != 0;
    const bool stls_offered = cfg.ssl_mode & SSL_MODE_STLS;
    const int state_number = s.state() == STATE_AUTHORIZATION ? 0 : 1;

    if (!reply_buffered(s, texts::CAPA_HEAD))
        return;
    // USER and SASL PLAIN are both plaintext logins, offered under the same rule; AUTH is a
    // command of the AUTHORIZATION state only, so SASL is not listed after the login.
    if (plaintext_login_allowed(s)) {
        if (!reply_buffered(s, texts::CAPA_USER))
            return;
        if (state_number == 0 && !reply_buffered(s, texts::CAPA_SASL_PLAIN))
            return;
    }
    const char *certfile = cfg.ssl_certfile;
    const bool from_stls = !secure && state_number == 0 && stls_offered && certfile && certfile[0];
    for (int i = from_stls ? kStls : kAfterStls; i < int(std::size(kCapabilities)); ++i)
        if (kCapabilities[i].shown_from <= state_number && !reply_bufferedf(s, texts::CAPA_LINE, kCapabilities[i].text))
            return;
    (void)reply(s, texts::LIST_END);
}

} // namespace cp
