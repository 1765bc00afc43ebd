/* The user sources' settings in CORVANE.INI: what each refused setting is told, and the rules
 * for the bind password file (its mode, its kind, its first line).
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host_user_sources.h"

namespace {

namespace fs = std::filesystem;

class UserSourceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/host_user_sources.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ini = dir + "/CORVANE.INI";
        secret = dir + "/bind.secret";
        write(secret, "service-pw\nsecond line\n", 0600);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void write(const std::string &path, const std::string &text, mode_t mode) {
        std::ofstream(path) << text;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    std::string ldap(const std::string &lines) {
        return "[Users]\nSources : ldap\n[LDAP]\nURI : ldaps://127.0.0.1:636\nBase : dc=example,dc=com\n"
               "Bind_DN : cn=service\nBind_Password_File : " + secret + "\n" + lines;
    }
    std::string dir, ini, secret;
};

TEST_F(UserSourceSettingsTest, UsableSettingsAreRead) {
    write(ini, ldap("URI : ldaps://a.example ldap://b.example\nAuth : compare\nStartTLS : yes\nTimeout : 7\n"
                    "[Users]\nCache_Seconds : 0\n[PAM]\nService : mail\nMinimum_UID : 500\n"),
          0644);
    host::UserSourceSettings s;
    std::string error;
    ASSERT_TRUE(host::user_sources_settings(ini, s, error)) << error;
    ASSERT_EQ(s.sources.size(), 1u);
    EXPECT_EQ(s.sources[0], host::UserSourceKind::ldap);
    EXPECT_EQ(s.ldap.uri, "ldaps://a.example ldap://b.example");
    EXPECT_EQ(s.ldap.bind_password, "service-pw");
    EXPECT_TRUE(s.ldap.compare);
    EXPECT_TRUE(s.ldap.start_tls);
    EXPECT_EQ(s.ldap.timeout_seconds, 7);
    EXPECT_EQ(s.cache_seconds, 0);
    EXPECT_EQ(s.pam.service, "mail");
    EXPECT_EQ(s.pam.minimum_uid, 500u);

    write(ini, "", 0644);
    ASSERT_TRUE(host::user_sources_settings(ini, s, error)) << error;
    ASSERT_EQ(s.sources.size(), 1u);
    EXPECT_EQ(s.sources[0], host::UserSourceKind::file) << "the user list alone by default";
}

TEST_F(UserSourceSettingsTest, RefusedSettingsSayWhich) {
    struct Case {
        const char *label;
        std::string ini, want;
    } cases[] = {
        {"unknown source", "[Users]\nSources : file, sql\n", "[Users] Sources names sql"},
        {"no source", "[Users]\nSources : ,\n", "[Users] Sources names no source"},
        {"cache", "[Users]\nCache_Seconds : -1\n", "[Users] Cache_Seconds"},
        {"no URI", "[Users]\nSources : ldap\n[LDAP]\nBase : dc=x\n", "[LDAP] URI is missing"},
        {"URI scheme", ldap("URI : http://x\n"), "[LDAP] URI http://x is not"},
        {"no base", "[Users]\nSources : ldap\n[LDAP]\nURI : ldap://x\n", "[LDAP] Base is missing"},
        {"filter without %u", ldap("Filter : (uid=*)\n"), "[LDAP] Filter must be"},
        {"auth", ldap("Auth : sasl\n"), "[LDAP] Auth must be bind or compare"},
        {"scope", ldap("Scope : deep\n"), "[LDAP] Scope must be"},
        {"StartTLS", ldap("StartTLS : maybe\n"), "[LDAP] StartTLS must be yes or no"},
        {"pool", ldap("Pool_Size : 0\n"), "[LDAP] Pool_Size"},
        {"bind DN without file",
         "[Users]\nSources : ldap\n[LDAP]\nURI : ldap://x\nBase : dc=x\nBind_DN : cn=s\n", "needs Bind_Password_File"},
        {"root as PAM user", "[Users]\nSources : pam\n[PAM]\nMinimum_UID : 0\n", "[PAM] Minimum_UID"},
        {"PAM service path", "[Users]\nSources : pam\n[PAM]\nService : ../shadow\n", "[PAM] Service"},
    };
    for (const Case &c : cases) {
        write(ini, c.ini, 0644);
        host::UserSourceSettings s;
        std::string error;
        EXPECT_FALSE(host::user_sources_settings(ini, s, error)) << c.label;
        EXPECT_NE(error.find(c.want), std::string::npos) << c.label << ": got \"" << error << "\", want " << c.want;
    }
}

TEST_F(UserSourceSettingsTest, TheBindPasswordFileMustBeTheReadersAloneAndNoLink) {
    write(ini, "", 0644);
    std::string password, error;
    ASSERT_TRUE(host::read_bind_password(secret, ini, password, error)) << error;
    EXPECT_EQ(password, "service-pw") << "the first line, without its line end";
    struct Case {
        const char *label;
        mode_t mode;
        const char *want;
    } modes[] = {
        {"group may read", 0640, "(mode 0640)"},
        {"others may read", 0604, "(mode 0604)"},
        {"group may write", 0620, "(mode 0620)"},
    };
    for (const Case &c : modes) {
        ASSERT_EQ(::chmod(secret.c_str(), c.mode), 0);
        EXPECT_FALSE(host::read_bind_password(secret, ini, password, error)) << c.label;
        EXPECT_NE(error.find(c.want), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(error.find("service-pw"), std::string::npos) << "the password is never in an error";
    }
    ASSERT_EQ(::chmod(secret.c_str(), 0400), 0);
    EXPECT_TRUE(host::read_bind_password(secret, ini, password, error)) << "0400 is the owner's alone too";
    const std::string link = dir + "/link.secret";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    EXPECT_FALSE(host::read_bind_password(link, ini, password, error));
    EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;
    write(secret, "\nservice-pw\n", 0600);
    EXPECT_FALSE(host::read_bind_password(secret, ini, password, error));
    EXPECT_NE(error.find("holds no password on its first line"), std::string::npos) << error;
}

TEST_F(UserSourceSettingsTest, ReadByRootItMustBeRootsWithRootAloneInControl) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    write(ini, "", 0644);
    std::string password, error;
    ASSERT_EQ(::chown(secret.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(host::read_bind_password(secret, ini, password, error));
    EXPECT_NE(error.find("belongs to uid 12345"), std::string::npos) << error;
    ASSERT_EQ(::chown(secret.c_str(), 0, 0), 0);
    ASSERT_TRUE(host::read_bind_password(secret, ini, password, error)) << error;
    // A user who can change CORVANE.INI could name any of root's 0600 files here.
    ASSERT_EQ(::chown(ini.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(host::read_bind_password(secret, ini, password, error));
    EXPECT_NE(error.find("root reads it only when root alone controls both"), std::string::npos) << error;
}

} // namespace
