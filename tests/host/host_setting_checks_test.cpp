// The checks of setting values that serve, ctl set and check share: numbers as the module
// reads them, ranges, TLS asked for without a certificate, and certificates judged by the TCP
// library's own loader, expiry included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host_setting_checks.h"
#include "tests/tcpip/tcpip_tls_support.h"

namespace {

using host::setting_value_refusal;

TEST(SettingChecks, ValuesTheServerCannotUse) {
    struct Case {
        const char *keyword, *value, *want;
    } cases[] = {
        {"Server_Port", "abc", "'abc' is not a number (read as 0)"},
        {"Config.server_port", "12abc", "'12abc' is not a number (read as 12)"},
        {"Server_Port", "0", "0 is not a port (1 to 65535)"},
        {"SERVER_PORT", "70000", "70000 is not a port (1 to 65535)"},
        {"Server_Port", "-1", "-1 is not a port (1 to 65535)"},
        {"Server_Port", " 110 ", ""},
        {"Server_Port", "65535", ""},
        {"SSLD_Port", "0", ""},
        {"SSLD_Port", "65536", "65536 is not a port (1 to 65535, or 0 for no POP3 over TLS listener)"},
        {"Timeout", "-5", "-5 is outside 1 to 86400 seconds"},
        {"Timeout", "0", "0 is outside 1 to 86400 seconds"},
        {"Timeout", "86400", ""},
        {"Timeout", "3O", "'3O' is not a number (read as 3)"},
        {"SSL_Mode", "yes", "'yes' is not a number (read as 0): TLS is not offered"},
        {"SSL_Mode", "9", ""},
        {"New_UIDs", "99999999999", "99999999999 does not fit in 32 bits"},
        {"Session_logdays", "", "'' is not a number (read as 0)"},
        {"SSL_Certfile", "abc", ""}, // a text setting
        {"Interface", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(setting_value_refusal(c.keyword, c.value), c.want) << c.keyword << " : " << c.value;
}

TEST(SettingChecks, TlsAskedForWithoutACertificate) {
    EXPECT_EQ(host::tls_without_certificate(1, ""),
              "SSL_Mode 1 asks for TLS, but no SSL_Certfile is set: STLS is not offered until one is set");
    EXPECT_EQ(host::tls_without_certificate(9, ""),
              "SSL_Mode 9 asks for TLS, but no SSL_Certfile is set: STLS is not offered and no POP3 over TLS "
              "listener is opened until one is set");
    EXPECT_EQ(host::tls_without_certificate(9, "base:CORVANEP.PEM"), "");
    EXPECT_EQ(host::tls_without_certificate(0, ""), "");
    EXPECT_EQ(host::tls_without_certificate(2, ""), ""); // no TLS bit
}

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/setting-checks-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

TEST(SettingChecks, CertificatesAsTheServerLoadsThem) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string good = dir.path + "/good.pem", soon = dir.path + "/soon.pem", old = dir.path + "/old.pem",
                      keyless = dir.path + "/keyless.pem", other = dir.path + "/other.pem",
                      mismatch = dir.path + "/mismatch.pem";
    ASSERT_TRUE(tcpip_test::write_test_cert(good, "localhost", true, 365L * 86400));
    ASSERT_TRUE(tcpip_test::write_test_cert(soon, "localhost", true, 10L * 86400 + 3600));
    ASSERT_TRUE(tcpip_test::write_test_cert(old, "localhost", true, -2L * 86400));
    ASSERT_TRUE(tcpip_test::write_test_cert(keyless, "localhost", false));
    ASSERT_TRUE(tcpip_test::write_test_cert(other, "localhost"));
    {
        // One file's certificate, another's key.
        std::ifstream cert(keyless), key(other);
        std::string cert_text((std::istreambuf_iterator<char>(cert)), {}),
            key_text((std::istreambuf_iterator<char>(key)), {});
        std::ofstream(mismatch) << cert_text << key_text.substr(key_text.find("-----BEGIN PRIVATE KEY"));
    }
    const time_t now = std::time(nullptr);
    struct Case {
        std::string path;
        bool usable;
        const char *reason_has, *expiry_has;
    } cases[] = {
        {good, true, "", ""},
        {soon, true, "", "(in 10 days)"},
        {old, true, "", "expired on "},
        {keyless, false, "no private key", ""},
        {mismatch, false, "the private key does not match the certificate", ""},
        {dir.path + "/none.pem", false, "No such file or directory", ""},
    };
    for (const Case &c : cases) {
        const host::CertificateState state = host::certificate_state(c.path);
        EXPECT_EQ(state.usable, c.usable) << c.path << ": " << state.reason;
        EXPECT_NE(state.reason.find(c.reason_has), std::string::npos) << c.path << ": got " << state.reason;
        const std::string expiry = host::certificate_expiry_text(state, now);
        if (*c.expiry_has == '\0')
            EXPECT_EQ(expiry, "") << c.path;
        else
            EXPECT_NE(expiry.find(c.expiry_has), std::string::npos) << c.path << ": got " << expiry;
    }
    EXPECT_TRUE(host::certificate_state(mismatch).key_mismatch);
    EXPECT_TRUE(host::certificate_state(old).expired(now));
}

TEST(SettingChecks, FindingsOfCorvaneIniUseTheLastLineOfAKeyword) {
    TempDir dir;
    const std::string ini = dir.path + "/CORVANE.INI";
    std::ofstream(ini) << "[GENERAL]\nMYNAME: m\n[CorvaneP]\nServer_Port : abc\nTimeout : 10\nTimeout : -5\n"
                          "SSL_Mode : yes\nSSLD_Port : 995\nSSL_Mode : 1\n[Other]\nServer_Port : x\n";
    const std::vector<host::SettingFinding> got = host::setting_findings(ini);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].problem);
    EXPECT_EQ(got[0].text, "[CorvaneP] Server_Port : abc: 'abc' is not a number (read as 0)");
    EXPECT_EQ(got[1].text, "[CorvaneP] Timeout : -5: -5 is outside 1 to 86400 seconds");
    EXPECT_FALSE(got[2].problem);
    EXPECT_EQ(got[2].text, "[CorvaneP] SSL_Mode 1 asks for TLS, but no SSL_Certfile is set: STLS is not offered "
                           "until one is set");
}

} // namespace
