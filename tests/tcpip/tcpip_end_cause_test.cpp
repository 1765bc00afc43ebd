// Why a connection stopped: nothing yet, the peer's close, a read past the time-out, or a
// shutdown from outside (a kick); each told apart so that a session's end can be named.
#include "tests/tcpip/tcpip_test_support.h"

#include "platform/tcpip_service.h"

namespace {

using tcpip_test::Instance;
using tcpip_test::Pair;

TEST(TcpEndCause, TellsTheWaysAConnectionStops) {
    struct Case {
        const char *name;
        int timeout;
        void (*stop)(Pair &pair, uint64_t id);
        int want;
    } cases[] = {
        {"a line read: still carrying data", 10, [](Pair &pair, uint64_t) { tcpip_test::send_all(pair.client, "NOOP\r\n"); },
         TCP_END_NONE},
        {"the peer closed", 10, [](Pair &pair, uint64_t) { pair.close_client(); }, TCP_END_DROPPED},
        {"nothing within the time-out", 1, [](Pair &, uint64_t) {}, TCP_END_TIMED_OUT},
        {"shut down from outside", 10, [](Pair &, uint64_t id) { EXPECT_EQ(tcp_abort_connection(id), 1); },
         TCP_END_ABORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance instance(c.timeout);
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        char peer[64];
        const uint64_t id = tcp_last_accepted(peer, sizeof peer);
        EXPECT_EQ(tcp_end_cause(pair.conn), TCP_END_NONE);
        c.stop(pair, id);
        char line[64];
        (void)tcp_gets(pair.conn, line, 63);
        EXPECT_EQ(tcp_end_cause(pair.conn), c.want);
    }
    EXPECT_EQ(tcp_end_cause(nullptr), TCP_END_NONE);
}

} // namespace
