// The control socket: a request line in, a reply line out; the socket is private to its
// owner, a live server is never displaced, and malformed or oversized requests are refused.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host_control.h"
#include "host_ctl_dispatch.h"
#include "host_module_loader.h"

namespace {

using nlohmann::json;

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvane-ctl-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/corvane.ctl";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Sends raw bytes and returns the reply line ("" when the server closed without one).
    std::string raw_exchange(const std::string &bytes) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
        close(fd);
        return reply;
    }

    std::string dir, path;
};

TEST_F(ControlTest, RoundTripAndPrivateSocket) {
    host::ControlServer server;
    std::string error;
    ASSERT_TRUE(server.bind(path, error)) << error;
    server.start([](const json &request) { return json{{"ok", true}, {"echo", request.value("cmd", "")}}; });
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    json reply;
    ASSERT_TRUE(host::control_request(path, {{"cmd", "stats"}}, reply, error)) << error;
    EXPECT_EQ(reply.value("echo", ""), "stats");

    host::ControlServer second;
    EXPECT_FALSE(second.bind(path, error)) << "a live server must not be displaced";
    EXPECT_NE(error.find("already running"), std::string::npos) << error;

    server.stop();
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket is removed on stop";
    EXPECT_FALSE(host::control_request(path, {{"cmd", "stats"}}, reply, error));
}

TEST_F(ControlTest, RefusesBadRequests) {
    host::ControlServer server;
    std::string error;
    ASSERT_TRUE(server.bind(path, error)) << error;
    server.start([](const json &) { return json{{"ok", true}}; });
    struct Case {
        const char *what;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"not JSON", "hello\n", R"({"error":"malformed request","ok":false})" "\n"},
        {"JSON but not an object", "[1,2]\n", R"({"error":"malformed request","ok":false})" "\n"},
        {"invalid UTF-8 inside a string", "{\"cmd\":\"\xff\"}\n", R"({"error":"malformed request","ok":false})" "\n"},
        {"longer than the request limit", std::string(70000, 'x') + "\n", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(raw_exchange(c.bytes), c.want) << c.what;
}

TEST_F(ControlTest, StaleSocketReplacedOtherFilesKept) {
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        close(fd); // a socket file nobody listens on: left by a crashed server
    }
    std::string error;
    {
        host::ControlServer server;
        EXPECT_TRUE(server.bind(path, error)) << error;
    }
    std::ofstream(path) << "not a socket";
    host::ControlServer server;
    EXPECT_FALSE(server.bind(path, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    std::ifstream in(path);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "not a socket");
}

TEST(ControlDispatch, StateCommandsAndKeyNames) {
    host::LoadedModule module;
    std::string error;
    ASSERT_TRUE(host::load_module(std::string(HOST_TEST_LIB_DIR) + "/libhost_test_module.so", module, error));
    json r = host::ctl_dispatch({{"cmd", "state"}}, module);
    EXPECT_EQ(r.value("state", 0u), 0x10081u);
    r = host::ctl_dispatch({{"cmd", "pause"}}, module);
    EXPECT_EQ(r.value("before", 0u), 0x10081u);
    EXPECT_EQ(r.value("state", 0u), 0x10041u);
    r = host::ctl_dispatch({{"cmd", "resume"}}, module);
    EXPECT_EQ(r.value("state", 0u), 0x10081u);
    r = host::ctl_dispatch({{"cmd", "disable"}}, module);
    EXPECT_EQ(r.value("state", 0u), 0x10082u);
    r = host::ctl_dispatch({{"cmd", "enable"}}, module);
    EXPECT_EQ(r.value("state", 0u), 0x10081u);
    r = host::ctl_dispatch({{"cmd", "reboot"}}, module);
    EXPECT_FALSE(r.value("ok", true));
    r = host::ctl_dispatch({{"cmd", 5}}, module);
    EXPECT_FALSE(r.value("ok", true));

    EXPECT_EQ(host::config_name("server_port"), "Config.server_port");
    EXPECT_EQ(host::config_name("config.Timeout"), "config.Timeout");
    EXPECT_TRUE(host::config_is_integer("SERVER_PORT"));
    EXPECT_TRUE(host::config_is_integer("Config.ssld_port"));
    EXPECT_TRUE(host::config_is_integer("apop_disabled"));
    EXPECT_FALSE(host::config_is_integer("interface"));
    EXPECT_FALSE(host::config_is_integer("ssl_certfile"));
}

} // namespace
