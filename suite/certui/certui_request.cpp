// A certificate request for a certification authority: a new RSA key (kept, mode 0600, for
// the certificate the authority returns) and a PKCS#10 request for the server name, in PEM.
// Security: both files are written completely under temporary names, then renamed; the
// server name is limited to the characters of a host name or an address.
#include "certui_internal.h"
#include "platform/baselib.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <memory>

namespace certui {
namespace {

// Builds the key and the request in memory and writes files once both are encoded as PEM, so an
// earlier failure leaves the disk as it was. The name is checked first, since it goes into the
// subject and into an extension string that OpenSSL parses. Key, request and BIO sit in owning
// pointers that free them on every return; the extension stack is freed by hand.
template <typename T, void (*F)(T *)> struct Deleter {
    void operator()(T *p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Request = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The memory BIO owns the bytes that data points to, so they are copied before bio is freed. An
// empty string means failure.
std::string pem_of(const std::function<int(BIO *)> &write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return {};
    char *data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool write_file(const std::string &path, const std::string &text, mode_t mode) {
    return file_replace(path.c_str(), text.data(), text.size(), mode, FILE_DURABLE) == 1;
}

} // namespace

// Commas are refused because create_request puts the name into a comma-separated extension value,
// where one name must stay one entry.
bool valid_server_name(const std::string &name) {
    if (name.empty() || name.size() > 253)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '*' || c == ':'))
            return false;
    return true;
}

bool create_request(const std::string &key_path, const std::string &request_path, const std::string &name) {
    if (!valid_server_name(name))
        return false;
    Key key(EVP_RSA_gen(2048));
    Request request(X509_REQ_new());
    if (!key || !request || X509_REQ_set_version(request.get(), 0) != 1)
        return false;
    X509_NAME *subject = X509_REQ_get_subject_name(request.get());
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(name.c_str()),
                                   -1, -1, 0) != 1 ||
        X509_REQ_set_pubkey(request.get(), key.get()) != 1)
        return false;
    in_addr v4{};
    in6_addr v6{};
    bool address = inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
    std::string alt = (address ? "IP:" : "DNS:") + name;
    STACK_OF(X509_EXTENSION) *extensions = sk_X509_EXTENSION_new_null();
    X509_EXTENSION *san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alt.c_str());
    bool ok = extensions && san && sk_X509_EXTENSION_push(extensions, san) > 0;
    // A successful push hands san to the stack, which frees it below; freeing it here as well
    // would free it twice.
    if (!ok && san)
        X509_EXTENSION_free(san);
    ok = ok && X509_REQ_add_extensions(request.get(), extensions) == 1;
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    // Signing comes last because the signature covers the subject, public key and extensions set
    // above.
    if (!ok || X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0)
        return false;
    std::string key_pem = pem_of([&](BIO *b) {
        return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    std::string request_pem = pem_of([&](BIO *b) { return PEM_write_bio_X509_REQ(b, request.get()); });
    if (key_pem.empty() || request_pem.empty())
        return false;
    // The key goes first: if it cannot be written, no request is written for it.
    return write_file(key_path, key_pem, 0600) && write_file(request_path, request_pem, 0644);
}

} // namespace certui
