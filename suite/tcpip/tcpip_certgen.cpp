/* tcp_create_self_signed: a fresh RSA-2048 key and a self-signed server certificate in one
 * PEM file (certificate, then key), written under an exclusive temporary name and renamed
 * into place. Security: the file is created 0600; the key's text is wiped from memory.
 */
#include "suite/tcpip/tcpip_internal.h"
#include "platform/baselib.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace tcpip {
namespace {

constexpr size_t kMaxCommonName = 64; // the X.509 upper bound for a common name
// Upper bound for the validity, 100 years of 365 days.
constexpr int kMaxDays = 36500;

// The free function is a template argument, so each owning pointer below releases its OpenSSL
// object on every return path.
template <typename T, void (*Free)(T *)> struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
// Frees the list together with the names in it, so a name that has been pushed must not be freed
// on its own.
void free_general_names(GENERAL_NAMES *names) { GENERAL_NAMES_free(names); }
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, free_general_names>>;

// Accepts 1 to 64 bytes of printable ASCII (0x20 to 0x7E), which lets make_certificate pass the
// name on as MBSTRING_ASC.
bool printable_name(const char *name) {
    size_t n = std::strlen(name);
    if (n == 0 || n > kMaxCommonName)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

bool looks_like_host_name(const char *name) {
    for (const char *p = name; *p != '\0'; ++p) {
        // isalnum is undefined for negative values, hence the unsigned char.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '*'))
            return false;
    }
    return true;
}

bool add_extension(X509 *cert, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject. The subject key identifier "hash" is computed
    // from its public key, so the key must be set before this is called.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not the call succeeds;
    // -1 appends it.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// The subject alternative name, built as a value (never parsed from text that holds the name).
bool add_alt_name(X509 *cert, const char *common_name) {
    NamesPtr names(GENERAL_NAMES_new());
    // A plain pointer, owned by this function until the push below succeeds; each earlier return
    // has to free it.
    GENERAL_NAME *name = GENERAL_NAME_new();
    if (!names || name == nullptr) {
        GENERAL_NAME_free(name);
        return false;
    }
    unsigned char ipv4[4];
    if (inet_pton(AF_INET, common_name, ipv4) == 1) {
        ASN1_OCTET_STRING *ip = ASN1_OCTET_STRING_new();
        if (ip == nullptr || ASN1_OCTET_STRING_set(ip, ipv4, sizeof ipv4) != 1) {
            ASN1_OCTET_STRING_free(ip);
            GENERAL_NAME_free(name);
            return false;
        }
        // The set0 call hands `ip` over to `name`; from here on, freeing the name frees the value
        // as well.
        GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
    } else if (looks_like_host_name(common_name)) {
        ASN1_IA5STRING *dns = ASN1_IA5STRING_new();
        if (dns == nullptr || ASN1_STRING_set(dns, common_name, -1) != 1) {
            ASN1_IA5STRING_free(dns);
            GENERAL_NAME_free(name);
            return false;
        }
        GENERAL_NAME_set0_value(name, GEN_DNS, dns);
    } else {
        GENERAL_NAME_free(name);
        return true; // a descriptive name ("My Server") is no host name: no alternative name
    }
    // Once pushed, the name belongs to the list; after a failed push it is still ours to free.
    if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
        GENERAL_NAME_free(name);
        return false;
    }
    return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

// Returns null as soon as one step fails, since the && chain skips the rest. The key stays the
// caller's.
CertPtr make_certificate(EVP_PKEY *key, const char *common_name, int days) {
    CertPtr cert(X509_new());
    BnPtr serial(BN_new());
    if (!cert || !serial)
        return nullptr;
    // 159 random bits keep the serial number positive within the 20 octets X.509 allows; with 160,
    // a set top bit would need a 21st octet. Validity runs from now to `days` days from now.
    bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
              BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) != nullptr &&
              X509_set_pubkey(cert.get(), key) == 1;
    X509_NAME *subject = X509_get_subject_name(cert.get());
    // Issuer and subject are the same name, which goes with signing by the certificate's own key.
    // The signature comes last because it covers all fields and extensions set before it.
    ok = ok && subject != nullptr &&
         X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char *>(common_name), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert.get(), subject) == 1 &&
         add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), NID_subject_key_identifier, "hash") && add_alt_name(cert.get(), common_name) &&
         X509_sign(cert.get(), key, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

int create_self_signed(const char *pem_path, const char *common_name, int days) {
    // Arguments are checked before the costly key generation, and looks_like_host_name relies on
    // the empty name being refused here.
    if (pem_path == nullptr || pem_path[0] == '\0' || common_name == nullptr || !printable_name(common_name) ||
        days < 1 || days > kMaxDays)
        return 0;
    KeyPtr key(EVP_RSA_gen(2048));
    if (!key)
        return 0;
    CertPtr cert = make_certificate(key.get(), common_name, days);
    BioPtr pem(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the key goes into the PEM text unencrypted.
    if (!cert || !pem || PEM_write_bio_X509(pem.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return 0;
    char *data = nullptr;
    // `data` points into the BIO's own memory rather than to a copy, so it is valid only while
    // `pem` lives.
    long length = BIO_get_mem_data(pem.get(), &data);
    // The key stays private (0600); the file is replaced under the suite's durability rule.
    bool ok = length > 0 && file_replace(pem_path, data, static_cast<size_t>(length), 0600, FILE_DURABLE) == 1;
    // Wiped even when the file could not be written, and before `pem` releases the memory.
    if (length > 0)
        OPENSSL_cleanse(data, static_cast<size_t>(length));
    return ok ? 1 : 0;
}

} // namespace
} // namespace tcpip

extern "C" int tcp_create_self_signed(const char *pem_path, const char *common_name, int days) {
    int result = 0;
    // No exception may cross the C interface; one thrown below counts as an ordinary failure.
    try {
        result = tcpip::create_self_signed(pem_path, common_name, days);
    } catch (...) {
        result = 0;
    }
    // OpenSSL queues errors per thread; entries left here could be taken for the failure of a
    // later TLS call on the same thread.
    ERR_clear_error();
    return result;
}
