/* Fuzz target: the AUTH argument and the PLAIN response (split_auth_argument,
 * base64_decode, decode_plain_response, authzid_is_user).
 *
 * Input: the AUTH argument up to the first line feed, then a response up to the next NUL.
 * Both are parsed as a client sends them; the whole input is also base64-encoded by an
 * encoder of this file and must decode back to itself, and as a PLAIN message it must be
 * accepted exactly when it is authzid NUL authcid NUL passwd with a non-empty authcid and
 * fields of at most 255 octets. An accepted response must be the one encoding of its fields
 * (strict base64 has no second spelling), and its fields must lie within the buffer.
 * Security: every byte is the client's.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "session/sasl.h"
#include "tests/session/base64_encode.h"

namespace {

constexpr const char *kTarget = "fuzz_decode_plain_response";
using cp::fuzz::check;

// An encoder written apart from the module's decoder, shared with the session tests.
std::string encode(std::string_view bytes) { return cp::test::base64(std::string(bytes)); }

// What decode_plain_response must make of `bytes` once they are validly encoded.
bool is_plain_message(std::string_view bytes) {
    if (std::count(bytes.begin(), bytes.end(), '\0') != 2)
        return false;
    const size_t first = bytes.find('\0');
    const size_t second = bytes.find('\0', first + 1);
    const size_t authcid = second - first - 1;
    const size_t password = bytes.size() - second - 1;
    return authcid > 0 && first <= cp::SASL_FIELD_MAX && authcid <= cp::SASL_FIELD_MAX &&
           password <= cp::SASL_FIELD_MAX;
}

bool within(const char *p, const std::vector<char> &buffer) {
    return p >= buffer.data() && p < buffer.data() + buffer.size();
}

// Parses a response as the server does and checks what an accepted one may be.
cp::PlainResult check_response(std::string_view text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    cp::PlainCredentials c;
    const cp::PlainResult result = cp::decode_plain_response(buffer.data(), c);
    if (result != cp::PlainResult::Ok) {
        check(!c.authzid && !c.authcid && !c.password, kTarget, "fields set on a refused response");
        return result;
    }
    check(within(c.authzid, buffer) && within(c.authcid, buffer) && within(c.password, buffer), kTarget,
          "a field outside the buffer");
    const std::string authzid = c.authzid, authcid = c.authcid, password = c.password;
    check(!authcid.empty(), kTarget, "an empty authcid was accepted");
    check(authzid.size() <= cp::SASL_FIELD_MAX && authcid.size() <= cp::SASL_FIELD_MAX &&
              password.size() <= cp::SASL_FIELD_MAX,
          kTarget, "a field over 255 octets was accepted");
    check(encode(authzid + '\0' + authcid + '\0' + password) == std::string(text.substr(0, text.find('\0'))), kTarget,
          "an accepted response is not the one encoding of its fields");
    check(cp::authzid_is_user("", authcid.c_str(), authcid.c_str()), kTarget, "an empty authzid was refused");
    check(cp::authzid_is_user(authcid.c_str(), authcid.c_str(), "other"), kTarget, "authzid = authcid was refused");
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    std::string_view rest = input;
    const std::string line(cp::fuzz::take_until(rest, '\n'));
    const std::string_view response = cp::fuzz::take_until(rest, '\0');

    // The AUTH argument as the command loop hands it over (a C string).
    std::vector<char> argument(line.begin(), line.end());
    argument.push_back('\0');
    const size_t length = std::strlen(argument.data());
    const cp::AuthArgument a = cp::split_auth_argument(argument.data());
    check(a.mechanism == argument.data(), kTarget, "the mechanism does not start the argument");
    check(std::strcspn(a.mechanism, " \t") == std::strlen(a.mechanism), kTarget, "a blank in the mechanism");
    if (a.initial_response) {
        check(a.initial_response > argument.data() && a.initial_response < argument.data() + length, kTarget,
              "the initial response lies outside the argument");
        check(*a.initial_response != ' ' && *a.initial_response != '\t' && *a.initial_response != '\0', kTarget,
              "the initial response starts with a blank or is empty");
        (void)check_response(a.initial_response);
    }
    (void)check_response(response);

    // The whole input as the client's bytes, validly encoded.
    const std::string encoded = encode(input);
    std::vector<unsigned char> decoded(input.size() + 1);
    check(cp::base64_decode(encoded.c_str(), decoded.data(), decoded.size()) == static_cast<long>(input.size()) &&
              std::memcmp(decoded.data(), input.data(), input.size()) == 0,
          kTarget, "a valid encoding does not decode to its bytes");
    if (!input.empty())
        check(cp::base64_decode(encoded.c_str(), decoded.data(), input.size() - 1) == -1, kTarget,
              "decoded past the output size");
    const bool accepted = check_response(encoded) == cp::PlainResult::Ok;
    check(accepted == is_plain_message(input), kTarget, "a PLAIN message judged wrongly");
    return 0;
}
