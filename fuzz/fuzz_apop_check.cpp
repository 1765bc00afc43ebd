/* Fuzz target: APOP arguments (apop_check) and the module's own MD5 (md5_hex), which is
 * compared with OpenSSL's.
 *
 * Input: the greeting timestamp up to the first NUL, then the APOP argument up to the next.
 * The user "jsmith" has the password "secret"; an argument naming him with the right digest
 * (in either case) must pass, and the name must stay within the 256-byte field.
 * Security: the arguments are the client's; the password must never be accepted otherwise.
 */
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "session/apop.h"

namespace {

constexpr const char *kTarget = "fuzz_apop_check";
using cp::fuzz::check;

std::string openssl_md5_hex(const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) == 1 && length == 16, kTarget,
          "OpenSSL's MD5 failed");
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

int check_arguments(const std::string &arguments, const std::string &timestamp) {
    std::vector<char> username(256, '\x55'); // the 256-byte field, exactly
    const int result = cp::apop_check(arguments.c_str(), timestamp.c_str(), username.data());
    check(std::memchr(username.data(), '\0', username.size()) != nullptr, kTarget, "the user name is not terminated");
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::InputScope scope;
    scope.host().passwords["jsmith"] = "secret";

    std::string_view input = cp::fuzz::as_text(data, size);
    const std::string timestamp(cp::fuzz::take_until(input, '\0'));
    const std::string arguments(cp::fuzz::take_until(input, '\0'));

    char hex[33];
    cp::md5_hex(arguments.c_str(), hex);
    check(openssl_md5_hex(arguments) == hex, kTarget, "md5_hex differs from OpenSSL's MD5");

    const int result = check_arguments(arguments, timestamp);
    // The digest covers at most 143 characters of the timestamp (the greeting's field).
    const std::string expected = openssl_md5_hex(timestamp.substr(0, 143) + "secret");
    if (result == 1) {
        // Accepted: the argument named jsmith and carried the right digest.
        const char *p = arguments.c_str() + std::strspn(arguments.c_str(), " \t");
        check(std::strncmp(p, "jsmith", 6) == 0, kTarget, "a digest was accepted for an unknown user");
    }
    check(check_arguments("jsmith " + expected, timestamp) == 1, kTarget, "the right digest was refused");
    std::string upper = expected;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    check(check_arguments("  jsmith\t" + upper, timestamp) == 1, kTarget, "the right digest in capitals was refused");
    std::string wrong = expected;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    check(check_arguments("jsmith " + wrong, timestamp) == 0, kTarget, "a wrong digest was accepted");
    return 0;
}
