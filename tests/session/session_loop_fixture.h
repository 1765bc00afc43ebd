/* A whole session through session_thread over a loopback connection: the client's lines are
 * sent up front, the session runs to its end in the test's thread, and the test looks at what
 * the Event Daemon saw and what the client received.
 */
#pragma once

#include <sys/socket.h>

#include <string>

#include "events/daemon.h"
#include "session/session_callbacks.h"
#include "module/module_state.h"
#include "session/session_thread.h"
#include "tests/session/loopback_fixture.h"

namespace cp::test {

class SessionLoop : public LoopbackFixture {
  protected:
    void SetUp() override {
        LoopbackFixture::SetUp();
        create_module_locks();
        fill_session_callbacks();
        s->console_item = 0; // no console item: nothing to destroy
        s->event_block.local_port = settings().server_port;
    }

    // Sends `script`, runs the session to its end and returns everything the client received.
    std::string run_session(const std::string &script) {
        EXPECT_EQ(send(client, script.data(), script.size(), 0), static_cast<ssize_t>(script.size()));
        shutdown(client, SHUT_WR);
        module().active_sessions = 1;
        session_thread(s);
        s = nullptr;
        EXPECT_EQ(module().active_sessions.load(), 0u);
        std::string got;
        char buffer[4096];
        for (;;) {
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

} // namespace cp::test
