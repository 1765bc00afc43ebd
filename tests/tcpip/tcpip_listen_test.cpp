// Listening, polling and accepting; peer addresses; address text; the error numbering; the
// instance's settings and availability.
#include "suite/tcpip/tcpip_errors.h"
#include "tests/tcpip/tcpip_test_support.h"

namespace {

using namespace tcpip_test;

// Drives listeners and connections over real loopback sockets, then checks address parsing, error
// numbers and instance settings as plain calls. The socket tests listen on port 0, ask the
// listener which port it got, connect a client there and wait until the connection is pending
// before they accept or count it. An accepted connection is closed, while an object that never got
// one is disposed of. Listeners are stopped at the end of the test that opened them.
TEST(TcpListen, PortZeroPollAndAccept) {
    Instance instance;
    TcpListener *listener = nullptr;
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener), 1);
    ASSERT_NE(listener, nullptr);
    int port = tcp_listener_port(listener);
    EXPECT_GT(port, 0);
    EXPECT_EQ(tcp_check_for_connection(listener, 50), 0) << "nobody waits yet";

    int client = connect_loopback(port);
    ASSERT_GE(client, 0);
    EXPECT_GT(tcp_check_for_connection(listener, kWaitMs), 0);
    TcpConn *conn = tcp_new(instance.tcp, 3, 0, 0);
    ASSERT_NE(conn, nullptr);
    EXPECT_GE(tcp_accept_connection(listener, conn), 1);
    EXPECT_EQ(tcp_is_secure(conn), 0);
    tcp_close_connection(conn);
    close(client);

    // Nobody else waits: accepting answers below 1 and leaves the object to dispose of.
    TcpConn *spare = tcp_new(instance.tcp, 3, 0, 0);
    ASSERT_NE(spare, nullptr);
    EXPECT_LT(tcp_accept_connection(listener, spare), 1);
    EXPECT_EQ(tcp_get_last_error(0), TCP_EWOULDBLOCK);
    tcp_dispose(spare);
    tcp_stop_listening(listener);
}

TEST(TcpListen, WaitingOnSeveralListenersAtOnce) {
    Instance instance;
    // A null slot is skipped but keeps its place: the result is an index into the whole array, so
    // a client on the last listener gives 2, not 1.
    TcpListener *listeners[3] = {nullptr, nullptr, nullptr}; // the middle one stays closed
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listeners[0]), 1);
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listeners[2]), 1);
    EXPECT_EQ(tcp_wait_for_connections(listeners, 3, 20), -1) << "nobody waits yet";

    // A client on the later listener is seen without waiting out the earlier one.
    int late = connect_loopback(tcp_listener_port(listeners[2]));
    ASSERT_GE(late, 0);
    EXPECT_EQ(tcp_wait_for_connections(listeners, 3, kWaitMs), 2);
    // With clients on both, the first in order is named.
    int early = connect_loopback(tcp_listener_port(listeners[0]));
    ASSERT_GE(early, 0);
    // Waits until the early client is really pending, so the next call sees both. Nothing has been
    // accepted, so the late client still waits too and only the order decides.
    EXPECT_EQ(tcp_check_for_connection(listeners[0], kWaitMs), 1);
    EXPECT_EQ(tcp_wait_for_connections(listeners, 3, kWaitMs), 0);

    TcpListener *none[2] = {nullptr, nullptr};
    // With no listener at all the answer is -2, distinct from the -1 of a wait that ran out.
    EXPECT_EQ(tcp_wait_for_connections(none, 2, 0), -2);
    close(early);
    close(late);
    tcp_stop_listening(listeners[0]);
    tcp_stop_listening(listeners[2]);
}

TEST(TcpListen, AllAddressesWhenInterfaceIsEmptyOrNull) {
    Instance instance;
    // The cast gives both list elements the type const char *; a bare nullptr would leave the list
    // without a common type to deduce.
    for (const char *iface : {static_cast<const char *>(nullptr), ""}) {
        TcpListener *listener = nullptr;
        ASSERT_EQ(tcp_listen(0, 0, iface, &listener), 1);
        // The client comes in through loopback, so a listener on all addresses has to include that
        // one.
        int client = connect_loopback(tcp_listener_port(listener));
        EXPECT_GE(client, 0);
        EXPECT_GT(tcp_check_for_connection(listener, kWaitMs), 0);
        close(client);
        tcp_stop_listening(listener);
    }
}

TEST(TcpListen, PortInUseFailsWithAddressInUse) {
    Instance instance;
    TcpListener *first = nullptr;
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &first), 1);
    // A non-null marker that is never dereferenced: it shows that a failed listen sets the output
    // to null instead of leaving it alone.
    TcpListener *second = reinterpret_cast<TcpListener *>(1);
    EXPECT_NE(tcp_listen(tcp_listener_port(first), 0, "127.0.0.1", &second), 1);
    EXPECT_EQ(second, nullptr);
    // The number that EADDRINUSE maps to in the error table below.
    EXPECT_EQ(tcp_get_last_error(0), 10048);
    tcp_stop_listening(first);
}

TEST(TcpListen, BadArgumentsFail) {
    TcpListener *listener = nullptr;
    EXPECT_NE(tcp_listen(0, 0, "not-an-address", &listener), 1);
    EXPECT_EQ(listener, nullptr);
    // Ports must fit 0 to 65535; the two calls here lie on either side of that range.
    EXPECT_NE(tcp_listen(70000, 0, nullptr, &listener), 1);
    EXPECT_NE(tcp_listen(-1, 0, nullptr, &listener), 1);
    EXPECT_NE(tcp_listen(0, 0, nullptr, nullptr), 1);
    // A negative answer tells a bad listener from the 0 that means nobody waits.
    EXPECT_LT(tcp_check_for_connection(nullptr, 0), 0);
    EXPECT_EQ(tcp_listener_port(nullptr), 0);
    EXPECT_EQ(tcp_new(nullptr, 3, 0, 0), nullptr);
    // The three release calls accept null and do nothing visible, so cleanup code may call them
    // without a check.
    tcp_stop_listening(nullptr);
    tcp_dispose(nullptr);
    tcp_close_connection(nullptr);
}

TEST(TcpConn, PeerNameIsDottedTextAndExactlyOne) {
    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    char buffer[30];
    EXPECT_EQ(tcp_getpeername(pair.conn, buffer, 29, 0), 1);
    EXPECT_STREQ(buffer, "127.0.0.1");
    char small[16];
    EXPECT_EQ(tcp_getpeername(pair.conn, small, 10, 0), 1) << "exactly fits with its NUL";
    EXPECT_NE(tcp_getpeername(pair.conn, small, 9, 0), 1) << "too small";
    EXPECT_NE(tcp_getpeername(nullptr, buffer, 29, 0), 1);

    // No peer has been accepted into this object, so the call must fail, and the object is
    // released with tcp_dispose.
    TcpConn *unconnected = tcp_new(instance.tcp, 3, 0, 0);
    EXPECT_NE(tcp_getpeername(unconnected, buffer, 29, 0), 1);
    tcp_dispose(unconnected);
}

TEST(TcpStringToIpv4, Table) {
    struct Case {
        const char *text;
        int want;
        uint32_t host_order;
    };
    const Case cases[] = {
        {"127.0.0.1", 1, 0x7F000001},  {"10.1.2.3", 1, 0x0A010203}, {"255.255.255.255", 1, 0xFFFFFFFF},
        {"0.0.0.0", 1, 0},             {"256.1.1.1", 0, 0},         {"1.2.3", 0, 0},
        {"1.2.3.4.5", 0, 0},           {"", 0, 0},                  {"abc", 0, 0},
        {" 1.2.3.4", 0, 0},            {"1.2.3.4 ", 0, 0},          {"::1", 0, 0},
    };
    for (const auto &c : cases) {
        // Holds a value that no valid row expects, so an output left unwritten is noticed.
        uint32_t out = 0xDEADBEEF;
        int got = tcp_string_to_ipv4(c.text, &out);
        EXPECT_EQ(got, c.want) << "\"" << c.text << "\"";
        if (c.want == 1) {
            EXPECT_EQ(out, htonl(c.host_order)) << c.text;
        }
    }
    uint32_t out = 0;
    EXPECT_EQ(tcp_string_to_ipv4(nullptr, &out), 0);
    EXPECT_EQ(tcp_string_to_ipv4("1.2.3.4", nullptr), 0);
}

TEST(TcpErrors, ErrnoToSuiteNumbers) {
    struct Case {
        int err;
        int want;
    };
    // EAGAIN and EWOULDBLOCK have to give the same number, since Linux defines them as one value.
    // No error stays 0.
    const Case cases[] = {
        {0, 0},          {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},
        {EINVAL, 10022}, {EMFILE, 10024},       {EAGAIN, 10035},       {EWOULDBLOCK, 10035},
        {EINPROGRESS, TCP_EINPROGRESS},         {EALREADY, 10037},     {ENOTSOCK, 10038},
        {EADDRINUSE, 10048},                    {EADDRNOTAVAIL, 10049}, {ENETUNREACH, 10051},
        {ECONNABORTED, 10053},                  {ECONNRESET, 10054},   {ENOBUFS, 10055},
        {ENOTCONN, 10057},                      {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},                  {EPIPE, 10058},        {ENOENT, 10000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tcpip::errno_to_code(c.err), c.want) << "errno " << c.err;
}

TEST(TcpInstance, AvailabilityFollowsStartAndShutdown) {
    {
        Instance instance;
        ASSERT_NE(instance.tcp, nullptr);
        EXPECT_NE(tcp_is_available(), 0);
        EXPECT_NE(tcp_before(), 0);
        tcp_after(0);
    }
    // The instance went out of scope at the brace above, which ends availability: tcp_before now
    // answers 0, and tcp_after must still tolerate a call.
    EXPECT_EQ(tcp_is_available(), 0);
    EXPECT_EQ(tcp_before(), 0);
    tcp_after(1);
}

TEST(TcpInstance, SessionLogSettingsKeepWhatIsNotGiven) {
    Instance instance;
    char dir[64];
    EXPECT_EQ(tcp_get_global_logging(instance.tcp, dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "");

    ASSERT_EQ(tcp_set_global_logging(instance.tcp, "/var/log/sessions", "CP", 1), 1);
    EXPECT_EQ(tcp_get_global_logging(instance.tcp, dir, sizeof dir), 1);
    EXPECT_STREQ(dir, "/var/log/sessions");

    ASSERT_EQ(tcp_set_global_logging(instance.tcp, nullptr, "CP", 3), 1);
    EXPECT_EQ(tcp_get_global_logging(instance.tcp, dir, sizeof dir), 3);
    EXPECT_STREQ(dir, "/var/log/sessions") << "a null directory keeps it";

    ASSERT_EQ(tcp_set_global_logging(instance.tcp, "/tmp/x", "CP", -1), 1);
    EXPECT_EQ(tcp_get_global_logging(instance.tcp, dir, sizeof dir), 3) << "-1 keeps the mode";
    EXPECT_STREQ(dir, "/tmp/x");

    // Three characters and the NUL fit, so the text is cut yet terminated, and the mode is still
    // returned.
    char tiny[4];
    EXPECT_EQ(tcp_get_global_logging(instance.tcp, tiny, sizeof tiny), 3);
    EXPECT_STREQ(tiny, "/tm") << "cut to the buffer";

    EXPECT_EQ(tcp_set_global_logging(instance.tcp, "/y", "../CP", 1), 0) << "a prefix is a plain name";
    EXPECT_EQ(tcp_set_global_logging(instance.tcp, "/y", "C/P", 1), 0);
    // The directory /y came with a bad prefix in both calls, so it must not have been stored:
    // arguments are checked before anything changes.
    EXPECT_EQ(tcp_get_global_logging(instance.tcp, dir, sizeof dir), 3) << "a refused call changes nothing";
    EXPECT_STREQ(dir, "/tmp/x");

    EXPECT_EQ(tcp_set_global(instance.tcp, 12345, 0), 0) << "unknown selector";
    EXPECT_EQ(tcp_set_global(instance.tcp, TCP_GLOBAL_TIMEOUT, 30), 1);
    // The selector's value travels as an integer, so a path is passed as its pointer; a string
    // literal lives as long as the program.
    EXPECT_EQ(tcp_set_global(instance.tcp, TCP_GLOBAL_CERTFILE, reinterpret_cast<intptr_t>("/x.pem")), 1);
}

} // namespace
