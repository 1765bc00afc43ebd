// Whole sessions through session_thread over a loopback connection: the client's lines are
// sent up front, the session runs to its end in the test's thread, and the test looks at what
// the Event Daemon saw and what the client received.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "events/daemon.h"
#include "maildrop/message_entry.h"
#include "module/module_state.h"
#include "session/session_thread.h"
#include "tests/session/session_fixture.h"

namespace cp {
namespace {

class SessionLoop : public test::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        create_module_locks();
        fill_session_callbacks();
        instance = tcp_startup_ex(0, 5, "session loop tests");
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener), 1);
        client = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(client, 0);
        timeval timeout{5, 0}; // every read below is bounded
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(tcp_listener_port(listener)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_GT(tcp_check_for_connection(listener, 5000), 0);
        TcpConn *real = tcp_new(instance, 3, 0, 0);
        ASSERT_NE(real, nullptr);
        ASSERT_GE(tcp_accept_connection(listener, real), 1);
        s->conn = real;
        s->console_item = 0; // no console item: nothing to destroy
        s->event_block.local_port = settings().server_port;
    }
    void TearDown() override {
        if (client >= 0)
            close(client);
        if (listener)
            tcp_stop_listening(listener);
        if (instance)
            tcp_shutdown(instance);
        SessionFixture::TearDown(); // s is null after a run: the session released it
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

    TcpInstance *instance = nullptr;
    TcpListener *listener = nullptr;
    int client = -1;
};

// CPEVT_COMMAND shows the extension the line without its line end and trailing white space.
TEST_F(SessionLoop, CommandEventSeesTheLineWithoutTrailingWhiteSpace) {
    std::vector<std::string> lines;
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_COMMAND)
            lines.emplace_back(static_cast<const char *>(block->line_ptr));
        return 0;
    };
    const std::string got = run_session("NOOP   \r\nUSER bob  \t\r\nQUIT \r\n");
    const std::vector<std::string> want = {"NOOP", "USER bob", "QUIT"};
    EXPECT_EQ(lines, want);
    EXPECT_NE(got.find("+OK bob is known here.\r\n"), std::string::npos) << got;
}

// The session end gives back the message lists before CPEVT_DISCONNECT: an extension asking
// for a message at that point finds none.
TEST_F(SessionLoop, MessageListsAreReleasedBeforeTheDisconnectEvent) {
    MessageEntry entry{};
    entry.size = 10;
    std::snprintf(entry.file_name, sizeof entry.file_name, "A0000001.CNM");
    ASSERT_NE(add_list_item_a(&s->all_messages, &entry), nullptr);
    s->messages = &s->all_messages;
    int uid_answer = 99;
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_DISCONNECT) {
            char text[64];
            uid_answer = block->callbacks->get_message_uid(block->session, 1, text);
        }
        return 0;
    };
    (void)run_session("QUIT\r\n");
    EXPECT_EQ(uid_answer, -1);
}

} // namespace
} // namespace cp
