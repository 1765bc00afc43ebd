/* Server TLS contexts: one SSL_CTX per certificate file (a PEM holding the chain and the
 * private key), cached, and built anew when the file name or the file itself changes.
 * Policy: TLS 1.2 or later; no anonymous, export, NULL or otherwise weak cipher suites.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace tcpip {
namespace {

// TLS 1.3 suites: OpenSSL's three, AES-128-GCM first (the suite every TLS 1.3 peer has, at a
// security level beyond reach, and cheaper per byte than AES-256: a large RETR over TLS is
// bound by the cipher on the server's thread). The server's order decides.
constexpr const char *kCipherSuites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// TLS 1.2 suites.
constexpr const char *kCipherList =
    "HIGH:!aNULL:!eNULL:!EXPORT:!DES:!3DES:!RC4:!MD5:!PSK:!SRP:!DSS:!kRSA:!CAMELLIA:!ARIA";
// The same policy in GnuTLS's priority syntax, for a TLS stack of the host's that is not
// OpenSSL (the web console's HTTP server): TLS 1.3 and 1.2, key exchange by ECDHE only
// (forward secrecy: no static RSA), and the TLS 1.2 suites kCipherList gives (AES-GCM,
// ChaCha20-Poly1305, AES-CCM, AES-CBC with SHA-1 or SHA-2); CCM-8, with its short tag, is left
// out. GnuTLS adds TLS 1.3's AES-128-CCM suite to the three above. Change both together.
constexpr const char *kGnutlsPriorities =
    "NONE:+VERS-TLS1.3:+VERS-TLS1.2:+ECDHE-ECDSA:+ECDHE-RSA:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "+AES-256-CCM:+AES-128-CCM:+AES-256-CBC:+AES-128-CBC:+AEAD:+SHA384:+SHA256:+SHA1:+COMP-NULL:+SIGN-ALL:"
    "+GROUP-ALL:%SERVER_PRECEDENCE";

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity &other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct Cache {
    std::mutex mutex;
    std::string path;
    FileIdentity identity;
    SSL_CTX *context = nullptr; // one reference held by the cache
    std::string failure;        // the last failure noted, so that it is noted once
};

Cache &cache() {
    static Cache instance;
    return instance;
}

// A PEM with an encrypted key must fail, never prompt on the server's terminal.
int refuse_passphrase(char *, int, int, void *) { return 0; }

// The first OpenSSL error of the calling thread as text, or `fallback`.
std::string openssl_reason(const char *fallback) {
    unsigned long code = ERR_peek_error();
    if (code == 0)
        return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Builds the context handshakes use from the PEM at `path`; NULL with the reason (and, when
// `verdict` is given, the TCP_CERT_* kind of the failure) when it cannot be used.
SSL_CTX *build_context(const std::string &path, std::string &reason, int *verdict = nullptr) {
    auto fail_as = [verdict](int kind) {
        if (verdict != nullptr)
            *verdict = kind;
    };
    fail_as(TCP_CERT_UNUSABLE);
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        reason = openssl_reason("no TLS context");
        return nullptr;
    }
    SSL_CTX_set_default_passwd_cb(ctx, refuse_passphrase);
    bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
              SSL_CTX_set_cipher_list(ctx, kCipherList) == 1 && SSL_CTX_set_ciphersuites(ctx, kCipherSuites) == 1;
    if (ok && SSL_CTX_use_certificate_chain_file(ctx, path.c_str()) != 1) {
        ok = false;
        reason = "no certificate: " + openssl_reason("unreadable");
        fail_as(TCP_CERT_NO_CERTIFICATE);
    }
    if (ok && SSL_CTX_use_PrivateKey_file(ctx, path.c_str(), SSL_FILETYPE_PEM) != 1) {
        ok = false;
        // OpenSSL compares a key with the certificate as it takes it.
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            reason = "the private key does not match the certificate";
            fail_as(TCP_CERT_KEY_MISMATCH);
        } else {
            reason = "no private key: " + openssl_reason("unreadable");
            fail_as(TCP_CERT_NO_KEY);
        }
    }
    if (ok && SSL_CTX_check_private_key(ctx) != 1) {
        ok = false;
        reason = "the private key does not match the certificate";
        fail_as(TCP_CERT_KEY_MISMATCH);
    }
    if (!ok) {
        if (reason.empty())
            reason = openssl_reason("unusable");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION |
                                 SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Where the kernel offers TLS, OpenSSL hands it the records after the handshake when the
    // connection's BIO takes them; otherwise the connection stays in user space.
    if (kernel_tls_wanted())
        SSL_CTX_set_options(ctx, SSL_OP_ENABLE_KTLS);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_dh_auto(ctx, 1);
    // Returning clients resume instead of paying a full handshake: TLS 1.3 tickets (and TLS
    // 1.2 ones) sealed under this context's random key, plus the server's session cache for
    // TLS 1.2 clients that resume by id. An hour covers a client polling every few minutes;
    // a new certificate file brings a new context, which ends every earlier session.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_timeout(ctx, 3600);
    static const unsigned char kSessionContext[] = "corvane-tcpip";
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    fail_as(TCP_CERT_USABLE);
    return ctx;
}

// A file that cannot be read opens with the system's reason (no such file, permission).
bool readable(const std::string &path, std::string &reason) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reason = std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

} // namespace

/* A server context for the certificate file, with a reference for the caller (release it
 * with SSL_CTX_free); NULL when the file cannot be used. */
SSL_CTX *tls_server_context(const std::string &name, std::string *reason_out) {
    const std::string path = suite_path(name);
    Cache &c = cache();
    std::string reason;
    struct stat st {};
    if (path.empty()) {
        reason = "no certificate file is set";
    } else if (stat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
    }
    const bool stat_ok = reason.empty();
    std::lock_guard lock(c.mutex);
    const bool cached_same_file = c.context != nullptr && c.path == path;
    if (reason.empty()) {
        FileIdentity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        if (!cached_same_file || !(c.identity == identity)) {
            SSL_CTX *fresh = readable(path, reason) ? build_context(path, reason) : nullptr;
            ERR_clear_error();
            if (fresh != nullptr) {
                if (c.context != nullptr)
                    SSL_CTX_free(c.context); // connections using it hold their own references
                c.context = fresh;
                c.path = path;
                c.identity = identity;
                c.failure.clear();
                note_certificate(true, path, "");
            }
        }
    }
    if (!reason.empty()) {
        // Noted once per distinct failure, not once per handshake; a file that the server's
        // user cannot even look at, while the copy loaded before the privileges were given up
        // serves, is how it is meant to be and noted only to an explicit load.
        const bool expected = cached_same_file && !stat_ok && reason_out == nullptr;
        if (!expected && reason != c.failure) {
            c.failure = reason;
            note_certificate(false, path, reason + (cached_same_file ? " (the loaded copy stays in use)" : ""));
        }
        if (reason_out != nullptr)
            *reason_out = reason;
        if (!cached_same_file)
            return nullptr;
    } else if (!c.failure.empty()) {
        // The file in use again after another failed (a name set back): the failure is over.
        c.failure.clear();
        note_certificate(true, path, "");
    }
    SSL_CTX_up_ref(c.context);
    return c.context;
}

void tls_release_cache() {
    Cache &c = cache();
    std::lock_guard lock(c.mutex);
    if (c.context != nullptr)
        SSL_CTX_free(c.context);
    c.context = nullptr;
    c.path.clear();
    c.failure.clear();
}

} // namespace tcpip

extern "C" const char *tcp_tls_priorities(void) { return tcpip::kGnutlsPriorities; }

extern "C" int tcp_load_certificate(const char *path, char *reason, int size) {
    std::string why;
    SSL_CTX *ctx = tcpip::tls_server_context(path != nullptr ? path : "", &why);
    if (ctx != nullptr && why.empty()) {
        SSL_CTX_free(ctx);
        if (reason != nullptr && size > 0)
            reason[0] = '\0';
        return 1;
    }
    if (ctx != nullptr) {
        SSL_CTX_free(ctx);
        why += " (the loaded copy stays in use)";
    }
    if (reason != nullptr && size > 0)
        std::snprintf(reason, static_cast<size_t>(size), "%s", why.c_str());
    return 0;
}

extern "C" int tcp_check_certificate(const char *path, int64_t *not_after, char *reason, int size) {
    std::string why;
    int verdict = TCP_CERT_UNREADABLE;
    const std::string name = tcpip::suite_path(path != nullptr ? path : "");
    if (not_after != nullptr)
        *not_after = 0;
    if (name.empty()) {
        why = "no certificate file is set";
    } else if (tcpip::readable(name, why)) {
        SSL_CTX *ctx = tcpip::build_context(name, why, &verdict);
        if (ctx != nullptr) {
            std::tm when{};
            const X509 *leaf = SSL_CTX_get0_certificate(ctx);
            if (not_after != nullptr && leaf != nullptr && ASN1_TIME_to_tm(X509_get0_notAfter(leaf), &when) == 1)
                *not_after = static_cast<int64_t>(timegm(&when));
            SSL_CTX_free(ctx);
        }
        ERR_clear_error();
    }
    if (reason != nullptr && size > 0)
        std::snprintf(reason, static_cast<size_t>(size), "%s", verdict == TCP_CERT_USABLE ? "" : why.c_str());
    return verdict;
}
