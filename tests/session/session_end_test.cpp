// The ways a session ends, each through session_thread over a loopback connection: the host
// calls made on the way out, in their order, what the client received before the disconnect
// event, and the session's slot given back.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "module/module_state.h"
#include "tests/session/session_loop_fixture.h"

namespace cp {
namespace {

using test::SessionLoop;

struct EndingCase {
    const char *name;
    const char *script;     // what the client sends
    bool paused;            // server_paused at thread start
    bool direct_tls;        // the connection came in on the direct TLS port (no certificate)
    bool maildrop_held;     // an extension logs the client in ("XLOGIN")
    const char *before_end; // what the client got before CPEVT_DISCONNECT ends with this ("":
                            // nothing at all; null: no event)
    std::vector<std::string> trace; // the host calls after the last command's event
};

// Prints are log lines to the session's console item; "event 20" is CPEVT_DISCONNECT. The
// summary line (a Print) and the session's report to the host follow the close line.
const EndingCase kEndings[] = {
    {"quit", "XLOGIN\r\nQUIT\r\n", false, false, true, "+OK localhost Server closing down.\r\n",
     {"CloseMailbox", "Print", "Print", "SessionReport", "event 20", "UPDATE", "DestroyObject"}},
    {"dropped", "XLOGIN\r\n", false, false, true, "(0 bytes)\r\n", // the first Print: the login's line
     {"Print", "CloseMailbox", "Print", "Print", "SessionReport", "event 20", "UPDATE", "DestroyObject"}},
    {"paused", "QUIT\r\n", true, false, false, "",
     {"event 20", "Print", "Print", "SessionReport", "UPDATE", "DestroyObject"}},
    {"direct TLS failed", "", false, true, false, nullptr,
     {"Print", "Print", "SessionReport", "UPDATE", "DestroyObject"}},
};

TEST_F(SessionLoop, EveryWayOutRunsItsStepsInOrder) {
    const auto dir = std::filesystem::temp_directory_path() / ("cp_end_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const EndingCase &c : kEndings) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        s->console_item = 0x1234;
        module().server_paused = c.paused ? 1 : 0;
        if (c.direct_tls) {
            settings().ssld_port = 9995;
            s->event_block.local_port = 9995;
            settings().ssl_certfile = "/nonexistent/cert.pem";
        }
        host.trace.clear();
        host.mail_directories["alice"] = dir.string();
        std::string seen_at_disconnect = "(no event)";
        host.on_event = [&](int event, EventBlock *block, int) {
            if (event == CPEVT_COMMAND && std::strncmp(block->line_ptr, "XLOGIN", 6) == 0) {
                std::snprintf(block->username, sizeof block->username, "alice");
                return 2;
            }
            if (event == CPEVT_DISCONNECT) {
                char buffer[4096];
                ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
                seen_at_disconnect = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
            }
            return 0;
        };
        unsigned active_at_destroy = 99;
        host.on_destroy = [&] { active_at_destroy = module().active_sessions.load(); };
        const std::string got = run_session(c.script);
        module().server_paused = 0;

        std::vector<std::string> tail;
        for (const std::string &call : host.trace) {
            if (call.rfind("event ", 0) == 0 && call != "event 20")
                tail.clear();
            else
                tail.push_back(call);
        }
        EXPECT_EQ(tail, c.trace);
        if (c.before_end && !*c.before_end) {
            EXPECT_EQ(seen_at_disconnect, "");
        } else if (c.before_end) {
            const std::string want = c.before_end;
            ASSERT_GE(seen_at_disconnect.size(), want.size()) << seen_at_disconnect;
            EXPECT_EQ(seen_at_disconnect.substr(seen_at_disconnect.size() - want.size()), want);
        } else {
            EXPECT_EQ(seen_at_disconnect, "(no event)");
            EXPECT_EQ(got, "");
        }
        if (c.paused) {
            EXPECT_EQ(got, "-ERR Server temporarily unavailable - please try later.\r\n");
        }
        // Destroyed after the slot was given back, except on the direct TLS path.
        EXPECT_EQ(active_at_destroy, c.direct_tls ? 1u : 0u);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace cp
