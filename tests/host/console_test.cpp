// The web console's request parsing, settings rules, tokens and escaping.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "console_auth.h"
#include "console_deadline.h"
#include "console_request.h"
#include "console_settings.h"
#include "wkui_console.h"

namespace host {
namespace {

TEST(ConsoleRequest, FormFieldsDecoded) {
    struct Case {
        const char *body;
        std::vector<std::pair<std::string, std::string>> want;
    } cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"c107=abc+def&k103=1", {{"c107", "abc def"}, {"k103", "1"}}},
        {"x=%3Cb%3E%26", {{"x", "<b>&"}}},
        {"bad=%zz%4", {{"bad", "%zz%4"}}},   // broken escapes stay as they are
        {"novalue&=v&&", {{"novalue", ""}, {"", "v"}}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_form(c.body, 100), c.want) << "body " << c.body;
    EXPECT_EQ(parse_form("a=1&b=2&c=3", 2).size(), 2u);
}

TEST(ConsoleRequest, CookieByExactName) {
    struct Case {
        const char *header, *name, *want;
    } cases[] = {
        {"corvane_console=abc", "corvane_console", "abc"},
        {"x=1; corvane_console=abc; y=2", "corvane_console", "abc"},
        {"corvane_console_old=zzz; corvane_console=abc", "corvane_console", "abc"},
        {"xcorvane_console=zzz", "corvane_console", ""},
        {"", "corvane_console", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cookie_value(c.header, c.name), c.want) << "header " << c.header;
}

// A connection's peer sees the end of the stream (true) or nothing to read yet (false).
static bool peer_sees_end(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ConsoleDeadlines, CutsWhatIsPastItsDeadlineUnlessTheHandlerRuns) {
    int waiting[2], handled[2], fresh[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, waiting), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, handled), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fresh), 0);
    int a, b, c; // stand-ins for the HTTP server's connections: only their addresses count
    auto *first = reinterpret_cast<MHD_Connection *>(&a), *second = reinterpret_cast<MHD_Connection *>(&b),
         *third = reinterpret_cast<MHD_Connection *>(&c);

    ConsoleDeadlines none_left(std::chrono::milliseconds(0));
    none_left.started(first, waiting[0]);
    none_left.started(second, handled[0]);
    none_left.handling(second, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(none_left.cut_overdue(), 1);
    EXPECT_TRUE(peer_sees_end(waiting[1]));
    EXPECT_FALSE(peer_sees_end(handled[1])) << "cut while the console's handler ran";
    EXPECT_EQ(none_left.cut_overdue(), 0) << "cut twice";
    none_left.closed(first);
    none_left.closed(second);
    EXPECT_EQ(none_left.cut_overdue(), 0) << "a closed connection's socket may be another's by now";

    ConsoleDeadlines an_hour(std::chrono::hours(1));
    an_hour.started(third, fresh[0]);
    EXPECT_EQ(an_hour.cut_overdue(), 0);
    EXPECT_FALSE(peer_sees_end(fresh[1]));
    for (int fd : {waiting[0], waiting[1], handled[0], handled[1], fresh[0], fresh[1]})
        ::close(fd);
}

TEST(ConsoleSettings, OnlyLoopbackWithoutCertificate) {
    struct Case {
        const char *section;
        bool ok;
        int port;
        const char *interface;
    } cases[] = {
        {"", true, 0, "127.0.0.1"},
        {"Port: 8110\n", true, 8110, "127.0.0.1"},
        {"Port: 8110\nInterface: 127.0.0.2\n", true, 8110, "127.0.0.2"},
        {"Port: 8110\nInterface: ::1\n", true, 8110, "::1"},
        {"Port: 8110\nInterface: 192.0.2.1\n", false, 0, ""},
        {"Port: 8110\nInterface: 0.0.0.0\n", false, 0, ""},
        {"Port: 8110\nInterface: 192.0.2.1\nCertificate: CERT\n", true, 8110, "192.0.2.1"},
        // Every address of the machine: only with the names browsers use for it.
        {"Port: 8110\nInterface: 0.0.0.0\nCertificate: CERT\n", false, 0, ""},
        {"Port: 8110\nInterface: ::\nCertificate: CERT\n", false, 0, ""},
        {"Port: 8110\nInterface: 0.0.0.0\nHost_Names: admin.test\nCertificate: CERT\n", true, 8110, "0.0.0.0"},
        {"Port: 8110\nCertificate: /no/such/file.pem\n", false, 0, ""},
        {"Port: 8110\nCertificate: NOTCERT\n", false, 0, ""},
        {"Port: 8110\nInterface: admin.example\n", false, 0, ""},
        {"Port: 70000\n", false, 0, ""},
        {"Port: abc\n", false, 0, ""},
        {"Port: 1\nTimeout: 0\n", false, 0, ""},
    };
    char path[] = "/tmp/console-settings-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string cert = std::string(path) + ".pem", not_cert = std::string(path) + ".txt";
    std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n"
                           "-----BEGIN PRIVATE KEY-----\ny\n-----END PRIVATE KEY-----\n";
    std::ofstream(not_cert) << "just text\n";
    for (const Case &c : cases) {
        std::string section = c.section;
        if (size_t at = section.find("NOTCERT"); at != std::string::npos)
            section.replace(at, 7, not_cert);
        else if (size_t at2 = section.find("CERT\n"); at2 != std::string::npos)
            section.replace(at2, 4, cert);
        std::ofstream(path) << "[CorvaneP]\nServer_Port: 110\n[Console]\n" << section;
        ConsoleSettings s;
        std::string error;
        bool ok = console_settings(path, s, error);
        EXPECT_EQ(ok, c.ok) << c.section << " error: " << error;
        if (ok && c.ok) {
            EXPECT_EQ(s.port, c.port) << c.section;
            EXPECT_EQ(s.interface, c.interface) << c.section;
        }
    }
    std::remove(path);
    std::remove(cert.c_str());
    std::remove(not_cert.c_str());
}

TEST(ConsoleAuth, LoginTokenWorksOnceAndOnlyTheNewest) {
    ConsoleAuth auth(60);
    std::string first = auth.issue_login_token();
    std::string second = auth.issue_login_token();
    EXPECT_FALSE(auth.redeem(first)) << "a replaced token";
    EXPECT_FALSE(auth.redeem("")) << "an empty token";
    auto session = auth.redeem(second);
    ASSERT_TRUE(session);
    EXPECT_FALSE(auth.redeem(second)) << "a used token";
    EXPECT_TRUE(auth.touch(*session));
    auth.end(*session);
    EXPECT_FALSE(auth.touch(*session));
}

TEST(ConsoleAuth, FormTokensBelongToOneFormOfOneSession) {
    ConsoleAuth auth(60);
    auto a = auth.redeem(auth.issue_login_token());
    auto b = auth.redeem(auth.issue_login_token());
    ASSERT_TRUE(a && b);
    std::string token = auth.form_token(*a, "/sheet");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(auth.check_form_token(*a, "/sheet", token));
    EXPECT_FALSE(auth.check_form_token(*a, "/state", token)) << "another form";
    EXPECT_FALSE(auth.check_form_token(*b, "/sheet", token)) << "another session";
    EXPECT_FALSE(auth.check_form_token(*a, "/sheet", "")) << "no token";
    EXPECT_FALSE(auth.check_form_token("nosuchsession", "/sheet", token));
}

TEST(WkuiHtml, EscapesAndAccessKeys) {
    EXPECT_EQ(wkui::html_escape("<script>\"'&"), "&lt;script&gt;&quot;&#39;&amp;");
    struct Case {
        const char *label, *html;
        char key;
    } cases[] = {
        {"Listen on TCP p&ort:", "Listen on TCP p<u>o</u>rt:", 'o'},
        {"&Timeout:", "<u>T</u>imeout:", 't'},
        {"Fish && chips", "Fish &amp; chips", 0},
        {"a&<b", "a<u>&lt;</u>b", '<'},
        {"trailing&", "trailing&amp;", 0},
    };
    for (const Case &c : cases) {
        wkui::AccessLabel got = wkui::access_label(c.label);
        EXPECT_EQ(got.html, c.html) << c.label;
        EXPECT_EQ(got.key, c.key) << c.label;
    }
}

} // namespace
} // namespace host
