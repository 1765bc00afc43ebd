/* TLS helpers for the TCP library's tests: a throwaway self-signed certificate made with the
 * OpenSSL API, and the client side of a handshake over a plain test socket.
 */
#pragma once

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <string>

#include "tests/tcpip/tcpip_test_support.h"

namespace tcpip_test {

// Writes a P-256 key and a self-signed certificate for `cn` into one PEM file; the
// certificate is valid until `valid_seconds` from now (negative: expired that long ago).
inline bool write_test_cert(const std::string &path, const char *cn, bool with_key = true, long valid_seconds = 86400) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    ok = ok && X509_set_version(cert, X509_VERSION_3) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(cert), valid_seconds < 0 ? valid_seconds - 60 : -60) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(cert), valid_seconds) != nullptr && X509_set_pubkey(cert, key) == 1;
    X509_NAME *name = ok ? X509_get_subject_name(cert) : nullptr;
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    FILE *f = ok ? std::fopen(path.c_str(), "w") : nullptr;
    ok = f != nullptr && PEM_write_X509(f, cert) == 1 &&
         (!with_key || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
    if (f != nullptr)
        ok = std::fclose(f) == 0 && ok;
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

struct ClientOptions {
    int min_version = TLS1_2_VERSION;
    int max_version = 0;           // 0: the library's highest
    const char *ciphers = nullptr; // TLS 1.2 cipher list, e.g. "aNULL:@SECLEVEL=0"
    int security_level = -1;       // -1: OpenSSL's default
};

// The client side of one TLS connection over a blocking test socket.
struct TlsClient {
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;

    explicit TlsClient(const ClientOptions &options = {}) {
        ctx = SSL_CTX_new(TLS_client_method());
        if (ctx == nullptr)
            return;
        if (options.security_level >= 0)
            SSL_CTX_set_security_level(ctx, options.security_level);
        SSL_CTX_set_min_proto_version(ctx, options.min_version);
        if (options.max_version != 0)
            SSL_CTX_set_max_proto_version(ctx, options.max_version);
        if (options.ciphers != nullptr)
            SSL_CTX_set_cipher_list(ctx, options.ciphers);
    }
    ~TlsClient() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;

    bool handshake(int fd) {
        timeval tv{kWaitMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ssl = SSL_new(ctx);
        if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1)
            return false;
        bool ok = SSL_connect(ssl) == 1;
        ERR_clear_error();
        return ok;
    }

    std::string peer_common_name() const {
        X509 *cert = SSL_get1_peer_certificate(ssl);
        if (cert == nullptr)
            return "";
        char cn[256] = "";
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
        X509_free(cert);
        return cn;
    }

    bool write(const std::string &text) {
        size_t done = 0;
        return SSL_write_ex(ssl, text.data(), text.size(), &done) == 1 && done == text.size();
    }

    // Reads until `n` bytes came, or the end of the stream (0: read to the end).
    std::string read(size_t n = 0) {
        std::string got;
        char buffer[16384];
        while (n == 0 || got.size() < n) {
            size_t want = n == 0 || n - got.size() > sizeof buffer ? sizeof buffer : n - got.size();
            size_t r = 0;
            if (SSL_read_ex(ssl, buffer, want, &r) != 1)
                break;
            got.append(buffer, r);
        }
        ERR_clear_error();
        return got;
    }
};

} // namespace tcpip_test
