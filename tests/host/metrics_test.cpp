// The metrics endpoint: its settings and allow list, the counting of the sessions' reports,
// the exposition text, and the server's answers over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host_metrics.h"
#include "metrics_http.h"
#include "metrics_settings.h"
#include "metrics_text.h"

namespace host {
namespace {

struct TempIni {
    std::string path;
    TempIni() {
        char name[] = "/tmp/corvane_metrics_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
    }
    ~TempIni() {
        std::remove(path.c_str());
        std::remove((path + ".pem").c_str());
    }
};

TEST(MetricsSettings, SectionTable) {
    struct Case {
        const char *name;
        std::string section;
        bool ok;
        const char *error_part; // in the error when refused
    } cases[] = {
        {"no section: off", "", true, ""},
        {"loopback by default", "Port: 9110\n", true, ""},
        {"IPv6 loopback", "Port: 9110\nInterface: ::1\n", true, ""},
        {"other address with an allow list", "Port: 9110\nInterface: 0.0.0.0\nAllow: 192.0.2.10, 10.0.0.0/8\n", true,
         ""},
        {"other address with a certificate", "Port: 9110\nInterface: 192.0.2.1\nCertificate: CERT\n", true, ""},
        {"other address alone", "Port: 9110\nInterface: 0.0.0.0\n", false, "to everyone"},
        {"port off: the address is not judged", "Port: 0\nInterface: 0.0.0.0\n", true, ""},
        {"port out of range", "Port: 70000\n", false, "Port must be 0 to 65535"},
        {"not a numeric interface", "Port: 9110\nInterface: localhost\n", false, "numeric address"},
        {"bad allow entry", "Port: 9110\nAllow: 10.0.0.0/33\n", false, "10.0.0.0/33"},
        {"allow entry not an address", "Port: 9110\nAllow: scraper.example\n", false, "scraper.example"},
        {"unreadable certificate", "Port: 9110\nCertificate: /nonexistent/c.pem\n", false, "cannot be read"},
    };
    TempIni ini;
    const std::string cert = ini.path + ".pem";
    std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n"
                           "-----BEGIN PRIVATE KEY-----\ny\n-----END PRIVATE KEY-----\n";
    for (const Case &c : cases) {
        std::string section = c.section;
        if (size_t at = section.find("CERT\n"); at != std::string::npos)
            section.replace(at, 4, cert);
        std::ofstream(ini.path) << "[CorvaneP]\nServer_Port: 110\n" << (section.empty() ? "" : "[Metrics]\n") << section;
        MetricsSettings s;
        std::string error;
        EXPECT_EQ(metrics_settings(ini.path, s, error), c.ok) << c.name << ": " << error;
        if (!c.ok)
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": got " << error;
    }
}

sockaddr_storage address(const char *text) {
    sockaddr_storage storage{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    return storage;
}

TEST(MetricsSettings, AllowListDecidesWhoIsAnswered) {
    std::vector<AllowedNetwork> allow;
    std::string error;
    ASSERT_TRUE(parse_allowed_networks("192.0.2.10 10.1.0.0/16,2001:db8::/32", allow, error)) << error;
    struct Case {
        const char *peer;
        bool want;
    } cases[] = {
        {"192.0.2.10", true},  {"192.0.2.11", false},          {"10.1.255.3", true},
        {"10.2.0.1", false},   {"2001:db8:1::5", true},       {"2001:db9::5", false},
        {"127.0.0.1", true},   {"::1", true},                 {"::ffff:10.1.2.3", true},
        {"::ffff:10.9.2.3", false},
    };
    for (const Case &c : cases) {
        const sockaddr_storage peer = address(c.peer);
        EXPECT_EQ(peer_allowed(reinterpret_cast<const sockaddr *>(&peer), allow), c.want) << c.peer;
    }
    const sockaddr_storage anyone = address("203.0.113.9");
    EXPECT_TRUE(peer_allowed(reinterpret_cast<const sockaddr *>(&anyone), {})) << "no list: everyone";
}

uint64_t bucket_of(const HistogramSnapshot &h, double bound) {
    for (size_t i = 0; i < h.bounds.size(); ++i)
        if (h.bounds[i] == bound)
            return h.buckets[i];
    return ~0ull;
}

TEST(MetricsCounts, ReportsAreCountedAndMalformedOnesIgnored) {
    const MetricsSnapshot before = metrics_snapshot();
    const CvLoginReport ok{sizeof(CvLoginReport), CV_LOGIN_APOP, CV_LOGIN_ACCEPTED, 30};     // 0.03 s
    const CvLoginReport bad{sizeof(CvLoginReport), CV_LOGIN_AUTH_PLAIN, CV_LOGIN_REJECTED, 2000}; // 2 s
    const CvLoginReport unknown{sizeof(CvLoginReport), 9, CV_LOGIN_ACCEPTED, 1};
    metrics_observe_login(&ok, sizeof ok);
    metrics_observe_login(&bad, sizeof bad);
    metrics_observe_login(&unknown, sizeof unknown);
    metrics_observe_login(&ok, 8); // cut short
    metrics_observe_login(nullptr, sizeof ok);
    const CvSessionReport session{sizeof(CvSessionReport), CV_END_TIMEOUT, 1, 600000, 3, 2, 4096};
    metrics_observe_session(&session, sizeof session);
    const CvSessionReport no_end{sizeof(CvSessionReport), 0, 0, 1, 1, 1, 1};
    metrics_observe_session(&no_end, sizeof no_end);
    const MetricsSnapshot after = metrics_snapshot();

    EXPECT_EQ(after.logins[CV_LOGIN_APOP][CV_LOGIN_ACCEPTED] - before.logins[CV_LOGIN_APOP][CV_LOGIN_ACCEPTED], 1u);
    EXPECT_EQ(after.logins[CV_LOGIN_AUTH_PLAIN][CV_LOGIN_REJECTED] -
                  before.logins[CV_LOGIN_AUTH_PLAIN][CV_LOGIN_REJECTED],
              1u);
    EXPECT_EQ(after.login_latency.count - before.login_latency.count, 2u);
    // 0.03 s lies in the bucket up to 0.05 (not 0.025); 2 s up to 2.5 (not 1).
    EXPECT_EQ(bucket_of(after.login_latency, 0.025) - bucket_of(before.login_latency, 0.025), 0u);
    EXPECT_EQ(bucket_of(after.login_latency, 0.05) - bucket_of(before.login_latency, 0.05), 1u);
    EXPECT_EQ(bucket_of(after.login_latency, 1) - bucket_of(before.login_latency, 1), 1u);
    EXPECT_EQ(bucket_of(after.login_latency, 2.5) - bucket_of(before.login_latency, 2.5), 2u);
    EXPECT_DOUBLE_EQ(after.login_latency.sum_seconds - before.login_latency.sum_seconds, 2.03);
    EXPECT_EQ(after.ends[CV_END_TIMEOUT] - before.ends[CV_END_TIMEOUT], 1u);
    EXPECT_EQ(after.session_duration.count - before.session_duration.count, 1u);
    EXPECT_EQ(bucket_of(after.session_duration, 300) - bucket_of(before.session_duration, 300), 0u);
    EXPECT_EQ(bucket_of(after.session_duration, 600) - bucket_of(before.session_duration, 600), 1u);
    EXPECT_EQ(after.messages_retrieved - before.messages_retrieved, 3u);
    EXPECT_EQ(after.messages_deleted - before.messages_deleted, 2u);
    EXPECT_EQ(after.bytes_retrieved - before.bytes_retrieved, 4096u);
}

// Every sample belongs to a family announced before it with # HELP and # TYPE, once each;
// counters end in _total; a histogram's buckets never fall and +Inf equals its count.
TEST(MetricsText, FamiliesAreAnnouncedAndHistogramsCumulative) {
    MetricsScrape s;
    s.rows = {{2000, "Total connections", 1, 12}, {2006, "Short-term blacklist - current", 0, 3},
              {2010, "STLS connections failed", 1, 1}, {2013, "Direct TLS connections successful", 1, 4}};
    s.sessions.login_latency = {{0.1, 1}, {1, 2, 3}, 1.5, 3};
    s.sessions.session_duration = {{1}, {0, 0}, 0, 0};
    s.stls_port = 110;
    s.direct_port = 995;
    s.certificate_loaded = true;
    s.certificate_not_after = 1000 + 86400 * 30;
    s.now = 1000;
    s.process.known = true;
    s.process.threads = 7;
    s.kernel_tls = true;
    s.kernel_tls_direct = 2;
    const std::string text = metrics_text(s);

    std::map<std::string, std::string> types;
    std::set<std::string> helped;
    std::istringstream lines(text);
    std::string line;
    const std::regex sample(R"(^([a-z_:][a-z0-9_:]*)(\{[^}]*\})? (-?[0-9.e+]+|\+Inf)$)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.rfind("# HELP ", 0) == 0) {
            EXPECT_TRUE(helped.insert(line.substr(7, line.find(' ', 7) - 7)).second) << line;
        } else if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string name, type;
            words >> name >> type;
            EXPECT_TRUE(types.emplace(name, type).second) << line;
            EXPECT_TRUE(helped.count(name)) << "HELP before TYPE: " << line;
            if (type == "counter")
                EXPECT_TRUE(name.size() > 6 && name.substr(name.size() - 6) == "_total") << name;
        } else {
            ASSERT_TRUE(std::regex_match(line, m, sample)) << "not a sample: " << line;
            std::string family = m[1];
            for (const char *suffix : {"_bucket", "_sum", "_count"})
                if (!types.count(family) && family.size() > std::strlen(suffix) &&
                    family.substr(family.size() - std::strlen(suffix)) == suffix)
                    family = family.substr(0, family.size() - std::strlen(suffix));
            EXPECT_TRUE(types.count(family)) << "sample before its TYPE: " << line;
        }
    }
    EXPECT_EQ(types["corvane_connections_total"], "counter");
    EXPECT_EQ(types["corvane_blacklist_entries"], "gauge");
    EXPECT_EQ(types["corvane_login_duration_seconds"], "histogram");
    for (const char *want : {"corvane_connections_total 12\n", "corvane_blacklist_entries 3\n",
                             "corvane_tls_handshakes_total{port=\"110\",kind=\"stls\",result=\"failure\"} 1\n",
                             "corvane_tls_handshakes_total{port=\"995\",kind=\"direct\",result=\"success\"} 4\n",
                             "corvane_login_duration_seconds_bucket{le=\"0.1\"} 1\n",
                             "corvane_login_duration_seconds_bucket{le=\"+Inf\"} 3\n",
                             "corvane_login_duration_seconds_count 3\n",
                             "corvane_tls_certificate_remaining_seconds 2592000\n", "process_threads 7\n",
                             "corvane_tls_kernel_available 1\n",
                             "corvane_tls_kernel_connections_total{kind=\"stls\"} 0\n",
                             "corvane_tls_kernel_connections_total{kind=\"direct\"} 2\n"})
        EXPECT_NE(text.find(want), std::string::npos) << "missing " << want << " in\n" << text;
    EXPECT_EQ(text.find("corvane_sessions_limit"), std::string::npos) << "an unknown limit is left out";
    EXPECT_EQ(text.find("corvane_account_locks"), std::string::npos) << "unknown locks are left out";
}

// One HTTP exchange with the server over loopback; the status line and the body.
std::pair<std::string, std::string> http_get(int port, const std::string &request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return {};
    }
    (void)!write(fd, request.data(), request.size());
    std::string got;
    char buffer[4096];
    for (int i = 0; i < 1000; ++i) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    const size_t head_end = got.find("\r\n\r\n");
    return {got.substr(0, got.find("\r\n")), head_end == std::string::npos ? "" : got.substr(head_end + 4)};
}

TEST(MetricsServer, AnswersGetOfMetricsOnly) {
    MetricsSettings settings;
    settings.port = 0; // off
    MetricsServer off;
    std::string error;
    ASSERT_TRUE(off.start(settings, [] { return std::string("x 1\n"); }, error));
    EXPECT_FALSE(off.running());

    MetricsServer server;
    MetricsSettings on;
    // Port 0 means "off": a free port, as the system hands one out.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len), 0);
    on.port = ntohs(a.sin_port);
    close(probe);
    ASSERT_TRUE(server.start(on, [] { return std::string("corvane_up 1\n"); }, error)) << error;
    EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(on.port) + "/metrics");
    struct Case {
        const char *request, *status, *body_part;
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "corvane_up 1\n"},
        {"GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404", "Not found"},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", "HTTP/1.1 405",
         "Only GET"},
    };
    for (const Case &c : cases) {
        const auto [status, body] = http_get(on.port, c.request);
        EXPECT_EQ(status.rfind(c.status, 0), 0u) << c.request << " got " << status;
        EXPECT_NE(body.find(c.body_part), std::string::npos) << c.request << " got " << body;
    }
    server.stop();
    EXPECT_FALSE(server.running());
}

} // namespace
} // namespace host
