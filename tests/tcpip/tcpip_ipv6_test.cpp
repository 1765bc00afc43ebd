// Both address families: listeners on IPv6 and dual-stack addresses, the peer text of IPv4,
// IPv4-mapped and IPv6 clients, and the conversions between address text and TcpAddress.
#include "platform/tcpip_service.h"
#include "tests/tcpip/tcpip_test_support.h"

#include <cstring>

namespace {

using namespace tcpip_test;

// The peer text the server sees for a client connecting from `client_address` to a listener
// on `iface`; "" when the client could not connect or was not accepted.
std::string peer_seen(TcpInstance *tcp, const char *iface, const char *client_address) {
    TcpListener *listener = nullptr;
    if (tcp_listen(0, 0, iface, &listener) != 1)
        return "(no listener)";
    std::string seen;
    const int client = connect_to(client_address, tcp_listener_port(listener));
    if (client >= 0 && tcp_check_for_connection(listener, kWaitMs) > 0) {
        TcpConn *conn = tcp_new(tcp, 3, 0, 0);
        if (tcp_accept_connection(listener, conn) >= 1) {
            char text[TCP_PEER_TEXT_SIZE] = "";
            if (tcp_getpeername(conn, text, sizeof text, 0) == 1)
                seen = text;
            tcp_close_connection(conn);
        } else {
            tcp_dispose(conn);
        }
    }
    if (client >= 0)
        close(client);
    tcp_stop_listening(listener);
    return seen;
}

TEST(TcpIpv6, ListenersAndThePeerTextTheyReport) {
    Instance instance;
    struct Case {
        const char *iface;
        const char *client;
        const char *want; // the peer text; "" when the client is not served there
    } cases[] = {
        // The default listener takes both families; an IPv4 client reads as plain dotted text,
        // not as ::ffff:127.0.0.1.
        {"", "127.0.0.1", "127.0.0.1"},
        {"", "::1", "::1"},
        {nullptr, "::1", "::1"},
        {"::", "127.0.0.1", "127.0.0.1"},
        {"::", "::1", "::1"},
        {"::1", "::1", "::1"},
        {"[::1]", "::1", "::1"},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
        // An address of one family serves that family only.
        {"::1", "127.0.0.1", ""},
        {"127.0.0.1", "::1", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(peer_seen(instance.tcp, c.iface, c.client), c.want)
            << "listening on \"" << (c.iface ? c.iface : "(null)") << "\", client " << c.client;
}

TEST(TcpIpv6, ListenerRefusesWhatIsNoAddress) {
    for (const char *bad : {"::g", "[::1", "::1]", "[127.0.0.1]", "1.2.3.4.5", "localhost", "fe80::1%nosuchif"}) {
        TcpListener *listener = nullptr;
        EXPECT_EQ(tcp_listen(0, 0, bad, &listener), 0) << bad;
        EXPECT_EQ(listener, nullptr) << bad;
    }
}

TEST(TcpIpv6, PeerTextNeedsItsWholeSize) {
    Instance instance;
    TcpListener *listener = nullptr;
    ASSERT_EQ(tcp_listen(0, 0, "::1", &listener), 1);
    const int client = connect_to("::1", tcp_listener_port(listener));
    ASSERT_GE(client, 0);
    ASSERT_GT(tcp_check_for_connection(listener, kWaitMs), 0);
    TcpConn *conn = tcp_new(instance.tcp, 3, 0, 0);
    ASSERT_GE(tcp_accept_connection(listener, conn), 1);
    char text[TCP_PEER_TEXT_SIZE];
    EXPECT_EQ(tcp_getpeername(conn, text, 4, 0), 1) << "\"::1\" and its NUL";
    EXPECT_STREQ(text, "::1");
    EXPECT_NE(tcp_getpeername(conn, text, 3, 0), 1) << "too small";
    char last[TCP_PEER_TEXT_SIZE] = "";
    EXPECT_NE(tcp_last_accepted(last, sizeof last), 0u);
    EXPECT_STREQ(last, "::1");
    tcp_close_connection(conn);
    close(client);
    tcp_stop_listening(listener);
}

TEST(TcpAddressText, Table) {
    struct Case {
        const char *text;
        int family;      // 0: not an address
        const char *back; // tcp_address_to_string of the result (RFC 5952 for IPv6)
    } cases[] = {
        {"127.0.0.1", 4, "127.0.0.1"},
        {"::1", 6, "::1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", 6, "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", 6, "2001:db8::1:0:0:1"},   // the first of two equal runs
        {"2001:db8:0:1:1:1:1:1", 6, "2001:db8:0:1:1:1:1:1"}, // a single zero field stays
        {"2001:db8::", 6, "2001:db8::"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"::ffff:192.0.2.1", 4, "192.0.2.1"}, // IPv4-mapped: the IPv4 client
        {"::", 6, "::"},
        {"", 0, ""},
        {"1.2.3", 0, ""},
        {"2001:db8::1::2", 0, ""},
        {"[::1]", 0, ""},
        {" ::1", 0, ""},
        {"fe80::1%eth0", 0, ""},
    };
    for (const Case &c : cases) {
        TcpAddress a;
        std::memset(&a, 0xAB, sizeof a);
        EXPECT_EQ(tcp_string_to_address(c.text, &a), c.family ? 1 : 0) << c.text;
        EXPECT_EQ(a.family, c.family) << c.text;
        if (!c.family)
            continue;
        char back[TCP_PEER_TEXT_SIZE] = "";
        EXPECT_EQ(tcp_address_to_string(&a, back, sizeof back), 1) << c.text;
        EXPECT_STREQ(back, c.back) << c.text;
        if (c.family == 4)
            for (int i = 4; i < 16; ++i)
                EXPECT_EQ(a.bytes[i], 0) << c.text << ": unused bytes are zero";
    }
    TcpAddress a{};
    EXPECT_EQ(tcp_string_to_address(nullptr, &a), 0);
    EXPECT_EQ(tcp_address_to_string(&a, nullptr, 0), 0) << "family 0 has no text";
    ASSERT_EQ(tcp_string_to_address("2001:db8::1", &a), 1);
    char small[11];
    EXPECT_EQ(tcp_address_to_string(&a, small, sizeof small), 0) << "\"2001:db8::1\" needs 12 bytes";
}

} // namespace
