/* Checking a password against a directory's stored userPassword, for sites that let the
 * service account read it (Auth compare): {SSHA} (SHA-1 of the password and a salt, then the
 * salt, in base64) and {CRYPT} (a crypt(3) hash, run through the hash gate like the user
 * list's hashes).
 * Security: comparisons take constant time; scratch memory is wiped.
 */
#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <strings.h>

#include <cstring>
#include <memory>

#include "mail_credentials.h"
#include "mail_ldap.h"

namespace host::mail_detail {
namespace {

bool base64_decode(std::string_view text, std::string &out) {
    out.assign(text.size() / 4 * 3 + 3, '\0');
    if (text.size() % 4 != 0 || text.empty())
        return false;
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return false;
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

bool ssha_matches(std::string_view encoded, const std::string &password) {
    std::string raw;
    if (!base64_decode(encoded, raw) || raw.size() <= SHA_DIGEST_LENGTH)
        return false;
    std::string salted = password + raw.substr(SHA_DIGEST_LENGTH);
    unsigned char digest[SHA_DIGEST_LENGTH];
    unsigned int length = 0;
    bool ok = EVP_Digest(salted.data(), salted.size(), digest, &length, EVP_sha1(), nullptr) == 1 &&
              length == SHA_DIGEST_LENGTH && CRYPTO_memcmp(digest, raw.data(), SHA_DIGEST_LENGTH) == 0;
    OPENSSL_cleanse(salted.data(), salted.size());
    return ok;
}

bool crypt_matches(const std::string &hash, const std::string &password) {
    if (hash.empty() || hash[0] == '*' || hash[0] == '!')
        return false;
    auto scratch = std::make_unique<crypt_data>(); // about 32 KiB: never on a session's stack
    HashGate::Slot slot(hash_gate());
    const char *out = crypt_rn(password.c_str(), hash.c_str(), scratch.get(), sizeof *scratch);
    bool ok = out && out[0] != '*' && std::strlen(out) == hash.size() &&
              CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
    OPENSSL_cleanse(scratch.get(), sizeof *scratch);
    return ok;
}

} // namespace

bool ldap_stored_password_matches(std::string_view stored, const std::string &password) {
    if (password.empty())
        return false;
    if (stored.size() > 6 && strncasecmp(stored.data(), "{SSHA}", 6) == 0)
        return ssha_matches(stored.substr(6), password);
    if (stored.size() > 7 && strncasecmp(stored.data(), "{CRYPT}", 7) == 0)
        return crypt_matches(std::string(stored.substr(7)), password);
    return false;
}

} // namespace host::mail_detail
