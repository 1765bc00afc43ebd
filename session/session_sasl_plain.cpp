// The SASL parsing under AUTH: the argument split, strict base64 and the PLAIN message.
// Security: client input throughout; the decoder writes only behind what it has read, so
// decoding in place is safe, and the fields are checked against their bounds.
#include "session/sasl.h"

#include <strings.h>

#include <cstring>

namespace cp {
namespace {

// Value of a base64 alphabet character, or -1.
int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

AuthArgument split_auth_argument(char *argument) {
    AuthArgument out{argument, nullptr};
    char *end = argument + std::strcspn(argument, " \t");
    if (*end == '\0')
        return out;
    *end++ = '\0';
    while (is_blank(*end))
        ++end;
    if (*end != '\0')
        out.initial_response = end;
    return out;
}

long base64_decode(const char *text, unsigned char *out, size_t out_size) {
    const size_t length = std::strlen(text);
    if (length % 4 != 0)
        return -1;
    size_t written = 0;
    for (size_t i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        // Read the whole quantum before writing: out may be text itself.
        const unsigned char q[4] = {static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1]),
                                    static_cast<unsigned char>(text[i + 2]), static_cast<unsigned char>(text[i + 3])};
        const int pad = (q[3] == '=') + (q[2] == '=' && q[3] == '=');
        if (pad > 0 && !last)
            return -1;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k)
            if ((v[k] = sextet(q[k])) < 0)
                return -1;
        for (int k = 4 - pad; k < 4; ++k)
            v[k] = 0;
        // Unused bits of the last sextet must be zero (one encoding per byte string).
        if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF)))
            return -1;
        const unsigned char bytes[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                        static_cast<unsigned char>((v[1] & 0xF) << 4 | v[2] >> 2),
                                        static_cast<unsigned char>((v[2] & 0x3) << 6 | v[3])};
        const size_t n = 3 - static_cast<size_t>(pad);
        if (out_size - written < n)
            return -1;
        std::memcpy(out + written, bytes, n);
        written += n;
    }
    return static_cast<long>(written);
}

PlainResult decode_plain_response(char *response, PlainCredentials &out) {
    out = PlainCredentials{};
    if (std::strcmp(response, "*") == 0)
        return PlainResult::Cancelled;
    // "=" is the empty response; PLAIN never has one.
    if (std::strcmp(response, "=") == 0)
        return PlainResult::Malformed;
    const size_t capacity = std::strlen(response); // decoded text is shorter: room for a NUL
    unsigned char *bytes = reinterpret_cast<unsigned char *>(response);
    const long decoded = base64_decode(response, bytes, capacity);
    if (decoded < 0)
        return PlainResult::BadBase64;
    const size_t n = static_cast<size_t>(decoded);
    response[n] = '\0'; // n < capacity whenever capacity > 0; n == 0 == capacity otherwise
    // authzid NUL authcid NUL passwd: exactly two NULs, none in the password.
    char *first = static_cast<char *>(std::memchr(response, '\0', n));
    if (!first)
        return PlainResult::Malformed;
    char *second = static_cast<char *>(std::memchr(first + 1, '\0', n - static_cast<size_t>(first + 1 - response)));
    if (!second || std::memchr(second + 1, '\0', n - static_cast<size_t>(second + 1 - response)))
        return PlainResult::Malformed;
    const size_t authzid_length = static_cast<size_t>(first - response);
    const size_t authcid_length = static_cast<size_t>(second - first - 1);
    const size_t password_length = n - static_cast<size_t>(second + 1 - response);
    if (authcid_length == 0 || authzid_length > SASL_FIELD_MAX || authcid_length > SASL_FIELD_MAX ||
        password_length > SASL_FIELD_MAX)
        return PlainResult::Malformed;
    out.authzid = response;
    out.authcid = first + 1;
    out.password = second + 1;
    return PlainResult::Ok;
}

bool authzid_is_user(const char *authzid, const char *authcid, const char *user) {
    return authzid[0] == '\0' || strcasecmp(authzid, authcid) == 0 || strcasecmp(authzid, user) == 0;
}

} // namespace cp
