// A session whose connection is a real loopback connection of the TCP library, with the
// client's end of it in the test: what the client receives is exactly what went out.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/tcpip.h"
#include "tests/session/session_fixture.h"

namespace cp::test {

class LoopbackFixture : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        instance = tcp_startup_ex(0, 5, "session tests");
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
        TcpConn *conn = tcp_new(instance, 3, 0, 0);
        ASSERT_NE(conn, nullptr);
        ASSERT_GE(tcp_accept_connection(listener, conn), 1);
        s->conn = conn;
    }
    void TearDown() override {
        if (s && s->conn) { // a session that ran has closed its connection and released itself
            tcp_close_connection(s->conn);
            s->conn = nullptr;
        }
        if (client >= 0)
            close(client);
        client = -1;
        if (listener)
            tcp_stop_listening(listener);
        listener = nullptr;
        if (instance)
            tcp_shutdown(instance);
        instance = nullptr;
        SessionFixture::TearDown();
    }

    TcpInstance *instance = nullptr;
    TcpListener *listener = nullptr;
    int client = -1;
};

} // namespace cp::test
