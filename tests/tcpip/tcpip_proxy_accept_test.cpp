// PROXY headers at accept over loopback: from a trusted balancer the header's client is the
// peer address (tcp_getpeername, tcp_last_accepted) and the client's own bytes after it are
// read by tcp_gets untouched; an untrusted header, a missing, malformed, truncated or late one
// refuse the connection with a note that says why; headers are read off the accepting thread,
// so a silent balancer connection delays no one, and only so many at once.
#include <mutex>
#include <string>
#include <vector>

#include "platform/tcpip_service.h"
#include "tests/tcpip/tcpip_test_support.h"

namespace {

using namespace tcpip_test;
using namespace std::string_literals;

std::mutex g_mutex;
std::vector<std::string> g_refusals; // "address:port reason"

void record(const TcpNote *n) {
    if (n->kind != TCP_NOTE_PROXY_REFUSED)
        return;
    std::lock_guard lock(g_mutex);
    g_refusals.push_back(std::string(n->address) + ":" + std::to_string(n->port) + " " + n->reason);
}

struct Case {
    const char *name;
    const char *trusted;
    std::string sent;   // by the client before the server accepts
    bool close_after;   // the client closes its side after sending
    bool accepted;
    const char *peer;   // the peer address the server sees
    const char *line;   // the first line tcp_gets reads then ("" for none expected)
    const char *reason; // part of the refusal note
};

const std::string kV2Tcp4 = "\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c\xc6\x33\x64\x07\x7f\x00\x00\x01\x9c\x40\x00\x6e"s;
// AF_INET6 / STREAM: 2001:db8:85a3:8d3:1319:8a2e:370:7348 port 40000 to ::1 port 110.
const std::string kV2Tcp6 = "\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24"s +
                            "\x20\x01\x0d\xb8\x85\xa3\x08\xd3\x13\x19\x8a\x2e\x03\x70\x73\x48"s +
                            std::string(15, '\0') + "\x01"s + "\x9c\x40\x00\x6e"s;
// The same with the IPv4-mapped source ::ffff:192.0.2.33.
const std::string kV2Tcp6Mapped = "\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24"s + std::string(10, '\0') +
                                  "\xff\xff\xc0\x00\x02\x21"s + std::string(15, '\0') + "\x01"s +
                                  "\x9c\x40\x00\x6e"s;
const std::string kV2Local = "\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00"s;

const std::vector<Case> kCases = {
    {"v1_from_trusted", "127.0.0.1", "PROXY TCP4 192.0.2.7 127.0.0.1 40000 110\r\nCAPA\r\n", false, true,
     "192.0.2.7", "CAPA\r\n", ""},
    {"v2_from_trusted_network", "10.0.0.0/8, 127.0.0.0/8", kV2Tcp4 + "USER a\r\n", false, true, "198.51.100.7",
     "USER a\r\n", ""},
    {"v2_client_bytes_are_tls", "127.0.0.1", kV2Tcp4 + "\x16\x03\x01\r\n", false, true, "198.51.100.7",
     "\x16\x03\x01\r\n", ""},
    {"v2_local_keeps_the_balancer", "127.0.0.1", kV2Local + "QUIT\r\n", false, true, "127.0.0.1", "QUIT\r\n", ""},
    {"v1_unknown_keeps_the_balancer", "127.0.0.1", "PROXY UNKNOWN\r\nQUIT\r\n", false, true, "127.0.0.1",
     "QUIT\r\n", ""},
    {"no_list_no_header", "", "USER a\r\n", false, true, "127.0.0.1", "USER a\r\n", ""},
    {"untrusted_client_command", "10.0.0.0/8", "USER a\r\n", false, true, "127.0.0.1", "USER a\r\n", ""},
    {"untrusted_v1_header", "10.0.0.0/8", "PROXY TCP4 192.0.2.7 127.0.0.1 1 110\r\n", false, false, "", "",
     "not a trusted balancer"},
    {"untrusted_v2_header_no_list", "", kV2Tcp4, false, false, "", "", "not a trusted balancer"},
    {"trusted_without_header", "127.0.0.1", "USER a\r\n", false, false, "", "",
     "no PROXY header from a trusted balancer"},
    {"trusted_malformed", "127.0.0.1", "PROXY TCP4 192.0.2.700 127.0.0.1 1 110\r\n", false, false, "", "",
     "malformed PROXY header"},
    {"v1_tcp6_client", "127.0.0.1", "PROXY TCP6 2001:db8::1 ::1 1 110\r\nCAPA\r\n", false, true, "2001:db8::1",
     "CAPA\r\n", ""},
    {"v2_tcp6_client_longer_than_29", "127.0.0.1", kV2Tcp6 + "CAPA\r\n", false, true,
     "2001:db8:85a3:8d3:1319:8a2e:370:7348", "CAPA\r\n", ""},
    {"v2_tcp6_mapped_client_is_dotted", "127.0.0.1", kV2Tcp6Mapped + "CAPA\r\n", false, true, "192.0.2.33",
     "CAPA\r\n", ""},
    {"trusted_truncated_then_closed", "127.0.0.1", kV2Tcp4.substr(0, 20), true, false, "", "",
     "truncated PROXY header (the connection was closed)"},
    {"trusted_closed_at_once", "127.0.0.1", "", true, false, "", "",
     "no PROXY header from a trusted balancer (the connection was closed)"},
    {"trusted_silent", "127.0.0.1", "", false, false, "", "", "no PROXY header from a trusted balancer within 1 s"},
    {"trusted_stops_mid_line", "127.0.0.1", "PROXY TCP4 1.2", false, false, "", "",
     "truncated PROXY header within 1 s"},
};

size_t refusals_noted() {
    std::lock_guard lock(g_mutex);
    return g_refusals.size();
}

// Accepts the next client of `listener` as the listener thread does: a balancer's connection
// taken aside for its header (0, TCP_EWOULDBLOCK) comes back through the poll once its header
// is read. 0 once a refusal is noted or the wait is over; bounded.
int accept_through(TcpListener *listener, TcpConn *conn, size_t refusals_before = 0) {
    for (int round = 0; round < 100; ++round) {
        if (tcp_check_for_connection(listener, 100) <= 0) {
            if (refusals_noted() > refusals_before)
                return 0;
            continue;
        }
        const int accepted = tcp_accept_connection(listener, conn);
        if (accepted >= 1 || tcp_get_last_error(0) != TCP_EWOULDBLOCK)
            return accepted;
    }
    return 0;
}

TEST(ProxyAccept, Table) {
    Instance instance;
    tcp_set_note_handler(record);
    for (const Case &c : kCases) {
        char error[128] = "";
        ASSERT_EQ(tcp_set_proxy_trusted(c.trusted, 1, error, sizeof error), 1) << c.name << ": " << error;
        {
            std::lock_guard lock(g_mutex);
            g_refusals.clear();
        }
        TcpListener *listener = nullptr;
        ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener), 1);
        int client = connect_loopback(tcp_listener_port(listener));
        ASSERT_GE(client, 0);
        ASSERT_TRUE(send_all(client, c.sent));
        if (c.close_after)
            shutdown(client, SHUT_WR);
        ASSERT_GT(tcp_check_for_connection(listener, kWaitMs), 0) << c.name;
        TcpConn *conn = tcp_new(instance.tcp, 3, 0, 0);
        const int accepted = accept_through(listener, conn);
        EXPECT_EQ(accepted >= 1, c.accepted) << c.name;
        if (accepted >= 1) {
            char peer[TCP_PEER_TEXT_SIZE] = "", last[TCP_PEER_TEXT_SIZE] = "";
            EXPECT_EQ(tcp_getpeername(conn, peer, sizeof peer, 0), 1) << c.name;
            EXPECT_STREQ(peer, c.peer) << c.name;
            EXPECT_NE(tcp_last_accepted(last, sizeof last), 0u) << c.name;
            EXPECT_STREQ(last, c.peer) << c.name << ": the record of the accepted connection";
            char line[256];
            EXPECT_GE(tcp_gets(conn, line, sizeof line - 1), 1) << c.name;
            EXPECT_EQ(std::string(line), c.line) << c.name;
            tcp_close_connection(conn);
        } else {
            tcp_dispose(conn);
            std::lock_guard lock(g_mutex);
            ASSERT_EQ(g_refusals.size(), 1u) << c.name;
            EXPECT_NE(g_refusals[0].find("127.0.0.1:"), std::string::npos) << g_refusals[0];
            EXPECT_NE(g_refusals[0].find(c.reason), std::string::npos) << c.name << ": " << g_refusals[0];
            // The client sees its connection closed.
            EXPECT_EQ(recv_until_eof(client), "") << c.name;
        }
        close(client);
        tcp_stop_listening(listener);
    }
    tcp_set_note_handler(nullptr);
    ASSERT_EQ(tcp_set_proxy_trusted("", 3, nullptr, 0), 1);
}

// Silent connections from a trusted balancer hold nobody: another client of the balancer is
// accepted, its header read, while they still wait for theirs; they are refused when their
// time is up (or when they close).
TEST(ProxyAccept, SilentBalancerConnectionsDelayNoOne) {
    Instance instance;
    tcp_set_note_handler(record);
    {
        std::lock_guard lock(g_mutex);
        g_refusals.clear();
    }
    ASSERT_EQ(tcp_set_proxy_trusted("127.0.0.1", 30, nullptr, 0), 1);
    TcpListener *listener = nullptr;
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener), 1);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(connect_loopback(tcp_listener_port(listener)));
        ASSERT_GE(silent.back(), 0);
        ASSERT_GT(tcp_check_for_connection(listener, kWaitMs), 0);
        TcpConn *conn = tcp_new(instance.tcp, 3, 0, 0);
        EXPECT_EQ(tcp_accept_connection(listener, conn), 0) << "taken aside for its header";
        EXPECT_EQ(tcp_get_last_error(0), TCP_EWOULDBLOCK);
        tcp_dispose(conn);
    }
    int client = connect_loopback(tcp_listener_port(listener));
    ASSERT_TRUE(send_all(client, "PROXY TCP4 192.0.2.7 127.0.0.1 40000 110\r\nCAPA\r\n"));
    TcpConn *conn = tcp_new(instance.tcp, 3, 0, 0);
    ASSERT_EQ(accept_through(listener, conn), 1);
    char peer[29] = "";
    EXPECT_EQ(tcp_getpeername(conn, peer, sizeof peer, 0), 1);
    EXPECT_STREQ(peer, "192.0.2.7");
    EXPECT_EQ(refusals_noted(), 0u) << "served while the silent ones still wait (30 s)";
    tcp_close_connection(conn);
    close(client);

    for (int fd : silent)
        close(fd);
    for (int i = 0; i < 6000 && refusals_noted() < 3; ++i) // at most a minute
        usleep(10 * 1000);
    {
        std::lock_guard lock(g_mutex);
        ASSERT_EQ(g_refusals.size(), 3u);
        for (const auto &r : g_refusals)
            EXPECT_NE(r.find("no PROXY header from a trusted balancer (the connection was closed)"),
                      std::string::npos)
                << r;
    }
    tcp_stop_listening(listener);
    tcp_set_note_handler(nullptr);
    ASSERT_EQ(tcp_set_proxy_trusted("", 3, nullptr, 0), 1);
}

// At most 256 headers are read at once: past that a balancer's new connection is refused at
// once, and served again as soon as one of them is done.
TEST(ProxyAccept, HeadersBeingReadAreBounded) {
    Instance instance;
    tcp_set_note_handler(record);
    {
        std::lock_guard lock(g_mutex);
        g_refusals.clear();
    }
    // The silent connections must stay unanswered however slowly this runs: their header
    // time-out is far beyond the test's length (each one is closed by the test itself).
    ASSERT_EQ(tcp_set_proxy_trusted("127.0.0.1", 3600, nullptr, 0), 1);
    TcpListener *listener = nullptr;
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener), 1);
    const int port = tcp_listener_port(listener);
    std::vector<int> silent;
    for (int i = 0; i < 256; ++i) {
        silent.push_back(connect_loopback(port));
        ASSERT_GE(silent.back(), 0);
        ASSERT_GT(tcp_check_for_connection(listener, kWaitMs), 0);
        TcpConn *conn = tcp_new(instance.tcp, 3, 0, 0);
        ASSERT_EQ(tcp_accept_connection(listener, conn), 0);
        ASSERT_EQ(tcp_get_last_error(0), TCP_EWOULDBLOCK) << i;
        tcp_dispose(conn);
    }
    int extra = connect_loopback(port);
    ASSERT_TRUE(send_all(extra, "PROXY TCP4 192.0.2.7 127.0.0.1 40000 110\r\n"));
    ASSERT_GT(tcp_check_for_connection(listener, kWaitMs), 0);
    TcpConn *conn = tcp_new(instance.tcp, 3, 0, 0);
    EXPECT_EQ(tcp_accept_connection(listener, conn), 0);
    EXPECT_NE(tcp_get_last_error(0), TCP_EWOULDBLOCK) << "refused, not taken aside";
    tcp_dispose(conn);
    {
        std::lock_guard lock(g_mutex);
        ASSERT_EQ(g_refusals.size(), 1u);
        EXPECT_NE(g_refusals[0].find("too many connections from balancers"), std::string::npos) << g_refusals[0];
    }
    EXPECT_EQ(recv_until_eof(extra), "");
    close(extra);

    // One of them sends its header: it is served, and its place is free again.
    ASSERT_TRUE(send_all(silent[0], "PROXY TCP4 192.0.2.8 127.0.0.1 40000 110\r\n"));
    conn = tcp_new(instance.tcp, 3, 0, 0);
    ASSERT_EQ(accept_through(listener, conn, 1), 1);
    tcp_close_connection(conn);
    int again = connect_loopback(port);
    ASSERT_TRUE(send_all(again, "PROXY TCP4 192.0.2.9 127.0.0.1 40000 110\r\n"));
    conn = tcp_new(instance.tcp, 3, 0, 0);
    ASSERT_EQ(accept_through(listener, conn, 1), 1);
    char peer[29] = "";
    EXPECT_EQ(tcp_getpeername(conn, peer, sizeof peer, 0), 1);
    EXPECT_STREQ(peer, "192.0.2.9");
    tcp_close_connection(conn);
    close(again);
    for (int fd : silent)
        close(fd);
    for (int i = 0; i < 6000 && refusals_noted() < 256; ++i) // at most a minute
        usleep(10 * 1000);
    EXPECT_EQ(refusals_noted(), 256u) << "every silent one refused once closed";
    tcp_stop_listening(listener);
    tcp_set_note_handler(nullptr);
    ASSERT_EQ(tcp_set_proxy_trusted("", 3, nullptr, 0), 1);
}

// A header that arrives only after the accept, from a peer that is not a trusted balancer,
// ends the connection at the first read instead of reaching the caller as a line.
TEST(ProxyAccept, LateHeaderFromAnUntrustedPeer) {
    Instance instance;
    tcp_set_note_handler(record);
    for (const std::string &header : {"PROXY TCP4 192.0.2.7 127.0.0.1 1 110\r\n"s, kV2Tcp4}) {
        {
            std::lock_guard lock(g_mutex);
            g_refusals.clear();
        }
        ASSERT_EQ(tcp_set_proxy_trusted("10.0.0.0/8", 1, nullptr, 0), 1);
        Pair pair(instance.tcp);
        ASSERT_TRUE(pair.ok());
        ASSERT_TRUE(send_all(pair.client, header + "USER a\r\n"));
        char line[256];
        EXPECT_EQ(tcp_gets(pair.conn, line, sizeof line - 1), -1);
        std::lock_guard lock(g_mutex);
        ASSERT_EQ(g_refusals.size(), 1u);
        EXPECT_NE(g_refusals[0].find("not a trusted balancer"), std::string::npos) << g_refusals[0];
    }
    tcp_set_note_handler(nullptr);
    ASSERT_EQ(tcp_set_proxy_trusted("", 3, nullptr, 0), 1);
}

TEST(ProxyAccept, BadSettingsKeepTheOldList) {
    char error[128] = "";
    ASSERT_EQ(tcp_set_proxy_trusted("127.0.0.1", 3, error, sizeof error), 1);
    EXPECT_EQ(tcp_set_proxy_trusted("127.0.0.1, nonsense", 3, error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("nonsense"), std::string::npos) << error;
    EXPECT_EQ(tcp_set_proxy_trusted("127.0.0.1", 0, error, sizeof error), 0);

    // The old list stands: a connection from 127.0.0.1 without a header is still refused.
    Instance instance;
    TcpListener *listener = nullptr;
    ASSERT_EQ(tcp_listen(0, 0, "127.0.0.1", &listener), 1);
    int client = connect_loopback(tcp_listener_port(listener));
    ASSERT_TRUE(send_all(client, "QUIT\r\n"));
    ASSERT_GT(tcp_check_for_connection(listener, kWaitMs), 0);
    TcpConn *conn = tcp_new(instance.tcp, 3, 0, 0);
    EXPECT_LT(accept_through(listener, conn), 1);
    EXPECT_EQ(recv_until_eof(client), "") << "refused for want of a header";
    tcp_dispose(conn);
    close(client);
    tcp_stop_listening(listener);
    ASSERT_EQ(tcp_set_proxy_trusted("", 3, nullptr, 0), 1);
}

} // namespace
