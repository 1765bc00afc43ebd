// Handlers over a real loopback connection of the TCP library: what a client socket
// receives, byte for byte, including listings made of buffered writes and a final flush.
#include <gtest/gtest.h>

#include "session/commands.h"
#include "tests/session/loopback_fixture.h"

namespace cp {
namespace {

class Loopback : public test::LoopbackFixture {
  protected:
    // What the client receives: exactly `want.size()` bytes, or less after a time-out.
    std::string receive(size_t size) {
        std::string got;
        char buffer[4096];
        while (got.size() < size) {
            ssize_t n = recv(client, buffer, std::min(sizeof buffer, size - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    void expect_reply(void (*handler)(PopSession &, char *), const char *argument, const std::string &want) {
        std::snprintf(s->line, sizeof s->line, "%s", argument);
        handler(*s, s->line);
        EXPECT_EQ(receive(want.size()), want) << argument;
    }

};

TEST_F(Loopback, RepliesReachTheClient) {
    expect_reply(cmd_capa, "",
                 "+OK Capability list follows\r\nUSER\r\nSASL PLAIN\r\nTOP\r\nUIDL\r\nEXPIRE NEVER\r\n.\r\n");
    expect_reply(cmd_user, "alice(NEW)", "+OK alice is known here.\r\n");
    expect_reply(cmd_pass, "", "-ERR Username or password is invalid or incorrect.\r\n");
    expect_reply(cmd_stls, "", "-ERR SSL/TLS services unavailable.\r\n");
    s->set_state(STATE_TRANSACTION);
    expect_reply(cmd_noop, "", "+OK - thumbs now twiddling.\r\n");
    expect_reply(cmd_stat, "", "+OK 0 0\r\n");
    expect_reply(cmd_capa, "",
                 "+OK Capability list follows\r\nUSER\r\nTOP\r\nUIDL\r\nEXPIRE NEVER\r\n"
                 "IMPLEMENTATION Corvane-Win-4.80.138\r\n.\r\n");
    EXPECT_EQ(s->state(), STATE_TRANSACTION);
}

TEST_F(Loopback, ClosedPeerAbortsTheSession) {
    close(client);
    client = -1;
    // The first write after the peer left may still be accepted by the kernel; a few are not.
    for (int i = 0; i < 20 && s->state() != STATE_ABORT; ++i)
        cmd_noop(*s, s->line);
    EXPECT_EQ(s->state(), STATE_ABORT);
}

} // namespace
} // namespace cp
