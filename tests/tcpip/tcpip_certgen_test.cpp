// tcp_create_self_signed: the PEM it writes (key, certificate, names, validity, file mode),
// its use as the server certificate with a verifying client, and refused arguments.
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/tcpip_cert.h"
#include "tests/tcpip/tcpip_tls_support.h"

namespace {

using namespace tcpip_test;

// Checks certificate creation end to end: each test has tcp_create_self_signed write into a fresh
// temporary directory, then judges the file by loading it or by serving TLS with it. Loaded takes
// the certificate first and the key from where that read stopped. PEM readers skip blocks of other
// kinds, so the certificate has to come before the key in the file. A file or block that cannot be
// read leaves a null pointer, which the tests check.
struct Loaded {
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
    explicit Loaded(const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "r");
        if (f == nullptr)
            return;
        cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    ~Loaded() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TEST(TcpCertgen, WritesAMatchingKeyAndCertificate) {
    TempDir dir;
    std::string path = (dir.path / "demo.pem").string();
    ASSERT_EQ(tcp_create_self_signed(path.c_str(), "mail.example.test", 365), 1);

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; the file holds the private key, so only its owner may
    // read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.files().size(), 1u) << "no temporary file is left";

    Loaded pem(path);
    ASSERT_NE(pem.cert, nullptr);
    ASSERT_NE(pem.key, nullptr);
    EXPECT_EQ(X509_check_private_key(pem.cert, pem.key), 1);
    // The check before this one compares the public keys; this one verifies the signature with the
    // same key, which shows that the certificate signed itself.
    EXPECT_EQ(X509_verify(pem.cert, pem.key), 1) << "self-signed";
    EXPECT_EQ(EVP_PKEY_get_bits(pem.key), 2048);
    EXPECT_EQ(X509_check_host(pem.cert, "mail.example.test", 0, 0, nullptr), 1);

    char cn[128] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(pem.cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "mail.example.test");

    // A lifetime of 365 days is bracketed by a day on either side, so seconds passing during the
    // test do not matter. X509_cmp_time answers 0 on an error, which the strict comparisons below
    // also fail.
    time_t in_364_days = time(nullptr) + 364 * 86400;
    time_t in_366_days = time(nullptr) + 366 * 86400;
    EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(pem.cert)), 0) << "valid now";
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(pem.cert), &in_364_days), 0);
    EXPECT_LT(X509_cmp_time(X509_get0_notAfter(pem.cert), &in_366_days), 0);
}

TEST(TcpCertgen, NamesBecomeAlternativeNamesOnlyWhenTheyAreHostsOrAddresses) {
    TempDir dir;
    struct Case {
        const char *cn;
        const char *host; // X509_check_host must match
        const char *ip;   // X509_check_ip_asc must match
        const char *not_ip;
    };
    const Case cases[] = {
        {"127.0.0.1", nullptr, "127.0.0.1", nullptr},
        {"localhost", "localhost", nullptr, nullptr},
        {"a,IP:10.9.8.7", nullptr, nullptr, "10.9.8.7"}, // no text reaches a config parser
    };
    for (const auto &c : cases) {
        std::string path = (dir.path / "c.pem").string();
        ASSERT_EQ(tcp_create_self_signed(path.c_str(), c.cn, 30), 1) << c.cn;
        Loaded pem(path);
        ASSERT_NE(pem.cert, nullptr) << c.cn;
        if (c.host != nullptr) {
            EXPECT_EQ(X509_check_host(pem.cert, c.host, 0, 0, nullptr), 1) << c.cn;
        }
        if (c.ip != nullptr) {
            EXPECT_EQ(X509_check_ip_asc(pem.cert, c.ip, 0), 1) << c.cn;
        }
        if (c.not_ip != nullptr) {
            EXPECT_NE(X509_check_ip_asc(pem.cert, c.not_ip, 0), 1) << c.cn;
        }
    }
}

TEST(TcpCertgen, ServesTlsToAClientThatTrustsIt) {
    TempDir dir;
    std::string path = (dir.path / "demo.pem").string();
    ASSERT_EQ(tcp_create_self_signed(path.c_str(), "mail.example.test", 30), 1);

    Instance instance;
    Pair pair(instance.tcp);
    ASSERT_TRUE(pair.ok());
    // X509_V_OK is 0, so the start value -1 fails the test when no TLS object was ever made.
    long verify = -1;
    bool handshake = false;
    // Both sides of a handshake have to run at the same time, so the client gets its own thread
    // while tcp_starttls serves on this one.
    std::thread client([&] {
        TlsClient tls;
        SSL_CTX_set_verify(tls.ctx, SSL_VERIFY_PEER, nullptr);
        // A self-signed certificate is its own trust anchor, so the served file doubles as the
        // client's trust store.
        SSL_CTX_load_verify_locations(tls.ctx, path.c_str(), nullptr);
        X509_VERIFY_PARAM_set1_host(SSL_CTX_get0_param(tls.ctx), "mail.example.test", 0);
        handshake = tls.handshake(pair.client);
        if (tls.ssl != nullptr)
            verify = SSL_get_verify_result(tls.ssl);
    });
    EXPECT_EQ(tcp_starttls(pair.conn, path.c_str(), 0, TCP_TLS_DIRECT), 1);
    // The thread writes handshake and verify by reference; they may be read only after this join.
    client.join();
    EXPECT_TRUE(handshake);
    EXPECT_EQ(verify, X509_V_OK);
}

TEST(TcpCertgen, ReplacesAnExistingFileWhole) {
    TempDir dir;
    std::string path = (dir.path / "demo.pem").string();
    {
        // The inner scope closes the stream, so the old text is on disk before the call replaces
        // it.
        std::ofstream old(path);
        old << "old contents\n";
    }
    ASSERT_EQ(tcp_create_self_signed(path.c_str(), "a.example.test", 30), 1);
    Loaded pem(path);
    EXPECT_NE(pem.cert, nullptr);
    EXPECT_EQ(dir.files().size(), 1u);
}

TEST(TcpCertgen, RefusesBadArguments) {
    TempDir dir;
    std::string path = (dir.path / "demo.pem").string();
    std::string missing_dir = (dir.path / "no" / "demo.pem").string();
    struct Case {
        const char *name;
        const char *path;
        const char *cn;
        int days;
    };
    // One character over the limit of 64.
    const std::string long_cn(65, 'a');
    const Case cases[] = {
        {"no path", nullptr, "a", 30},
        {"empty path", "", "a", 30},
        {"no name", path.c_str(), nullptr, 30},
        {"empty name", path.c_str(), "", 30},
        {"name over 64", path.c_str(), long_cn.c_str(), 30},
        {"control byte in name", path.c_str(), "a\nb", 30},
        {"zero days", path.c_str(), "a", 0},
        {"too many days", path.c_str(), "a", 36501},
        {"directory missing", missing_dir.c_str(), "a", 30},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tcp_create_self_signed(c.path, c.cn, c.days), 0) << c.name;
    // A refusal must leave nothing behind, not even a partly written file.
    EXPECT_TRUE(dir.files().empty());
}

} // namespace
