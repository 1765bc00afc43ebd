/* A session record wired to a fake host and a fake connection, for handler tests.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "admission/blacklist.h"
#include "record/session.h"
#include "tests/session/fake_tcp.h"
#include "tests/support/fake_host.h"

namespace cp::test {

class SessionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        settings().login_failure_delay = 0; // the tests that want the delay set it
        abuse_lists_reset();
        s = session_create();
        ASSERT_NE(s, nullptr);
        s->conn = conn.handle();
        s->console_item = 0x1234;
        session_set_peer(s, "10.1.2.3");
        std::snprintf(s->apop_timestamp, sizeof s->apop_timestamp, "<1896.697170952@dbc.mtview.ca.us>");
        s->set_state(STATE_AUTHORIZATION);
    }
    void TearDown() override {
        session_release(s);
        abuse_lists_reset();
        settings_reset();
    }

    // Runs a handler as the command loop does: the argument lives in the line buffer.
    std::string run(void (*handler)(PopSession &, char *), const char *argument) {
        std::snprintf(s->line, sizeof s->line, "%s", argument);
        handler(*s, s->line);
        EXPECT_EQ(conn.buffered, "") << "a command's reply must be on the wire when it finishes";
        return conn.take();
    }

    FakeHost host;
    FakeConn conn;
    PopSession *s = nullptr;
};

} // namespace cp::test
