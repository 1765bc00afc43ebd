// CAPA: the capability lines each state and setting gives, buffered and sent as one reply;
// SASL PLAIN follows USER's plaintext rule.
#include <gtest/gtest.h>

#include "session/commands.h"
#include "tests/session/session_fixture.h"

namespace cp {
namespace {

// Checks the full CAPA reply for combinations of session state, TLS settings, ACL flags and
// connection security, then its behaviour when writing fails. Each table row sets every input,
// runs the handler and compares the whole reply, so line order counts as well as content. The
// handler must leave the state unchanged on success and set it to ABORT when a write fails.
class Capa : public test::SessionFixture {};

TEST_F(Capa, LinesPerStateAndSettings) {
    const std::string head = "+OK Capability list follows\r\n";
    const std::string rest = "TOP\r\nUIDL\r\nEXPIRE NEVER\r\n";
    const std::string impl = "IMPLEMENTATION Corvane-Win-4.80.138\r\n";
    const std::string sasl = "SASL PLAIN\r\n"; // AUTHORIZATION only, wherever USER is listed
    struct Case {
        const char *name;
        SessionState state;
        uint8_t ssl_mode;
        const char *certfile;
        uint8_t login_disabled;
        uint32_t conn_flags;
        bool secure;
        std::string want;
    };
    // USER disappears when login_disabled is set, STLS is available, the connection is not secure
    // and no ACL flag allows plaintext. The row "login needs TLS" thus lists STLS but neither USER
    // nor SASL, and with the ACL flag all three return. In the last row STLS mode is off, so
    // login_disabled has no effect and USER stays. STLS itself is listed in AUTHORIZATION alone,
    // and no longer once the connection is secure.
    const Case cases[] = {
        {"defaults, authorization", STATE_AUTHORIZATION, 0, nullptr, 0, 0, false, "USER\r\n" + sasl + rest},
        {"defaults, transaction", STATE_TRANSACTION, 0, nullptr, 0, 0, false, "USER\r\n" + rest + impl},
        {"STLS offered", STATE_AUTHORIZATION, SSL_MODE_STLS, "/c.pem", 0, 0, false,
         "USER\r\n" + sasl + "STLS\r\n" + rest},
        {"STLS offered, transaction", STATE_TRANSACTION, SSL_MODE_STLS, "/c.pem", 0, 0, false,
         "USER\r\n" + rest + impl},
        {"STLS done", STATE_AUTHORIZATION, SSL_MODE_STLS, "/c.pem", 0, 0, true, "USER\r\n" + sasl + rest},
        {"STLS without certificate", STATE_AUTHORIZATION, SSL_MODE_STLS, nullptr, 0, 0, false,
         "USER\r\n" + sasl + rest},
        {"login needs TLS", STATE_AUTHORIZATION, SSL_MODE_STLS, "/c.pem", 1, 0, false, "STLS\r\n" + rest},
        {"login needs TLS, transaction", STATE_TRANSACTION, SSL_MODE_STLS, "/c.pem", 1, 0, false, rest + impl},
        {"login needs TLS, ACL allows plaintext", STATE_AUTHORIZATION, SSL_MODE_STLS, "/c.pem", 1,
         ACL_ALLOW_PLAINTEXT, false, "USER\r\n" + sasl + "STLS\r\n" + rest},
        {"login needs TLS, secured (after STLS or on the direct-TLS port)", STATE_AUTHORIZATION, SSL_MODE_STLS,
         "/c.pem", 1, 0, true, "USER\r\n" + sasl + rest},
        {"login needs TLS, secured, transaction", STATE_TRANSACTION, SSL_MODE_STLS, "/c.pem", 1, 0, true,
         "USER\r\n" + rest + impl},
        {"LOGIN_DISABLED without STLS mode", STATE_AUTHORIZATION, 0, "/c.pem", 1, 0, false,
         "USER\r\n" + sasl + rest},
    };
    for (const auto &c : cases) {
        settings().ssl_mode = c.ssl_mode;
        settings_set_text(settings().ssl_certfile, c.certfile);
        settings().login_disabled = c.login_disabled;
        s->event_block.conn_flags = c.conn_flags;
        conn.secure = c.secure;
        s->set_state(c.state);
        EXPECT_EQ(run(cmd_capa, ""), head + c.want + ".\r\n") << c.name;
        EXPECT_EQ(s->state(), c.state) << c.name;
    }
}

TEST_F(Capa, FailedWriteStopsAndAborts) {
    // The limits 0 to 5 make the reply fail at different points, from its very first write
    // onwards.
    for (int good = 0; good < 6; ++good) {
        conn.writes_left = good;
        // The round before ended in ABORT, so the state must be reset for the check below to mean
        // anything.
        s->set_state(STATE_AUTHORIZATION);
        cmd_capa(*s, s->line);
        EXPECT_EQ(s->state(), STATE_ABORT) << good << " writes succeed";
        EXPECT_EQ(conn.writes_left, 0) << "no write after the failed one";
        // Output left over from the failed reply is dropped, so the next round starts with an
        // empty connection.
        conn.buffered.clear();
        conn.take();
    }
}

} // namespace
} // namespace cp
