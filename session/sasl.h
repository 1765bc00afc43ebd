/* SASL for AUTH (RFC 5034): the AUTH argument, strict base64 and the PLAIN message (RFC 4616).
 *
 * Pure parsing: nothing here talks to the client or the host. The response is decoded in
 * place, so the credentials never leave the buffer that received them, and the caller wipes
 * that one buffer.
 * Security: every input is the client's; fields are bounded (255 octets each), the decoder
 * never writes past the text it is given.
 */
#pragma once

#include <cstddef>

namespace cp {

// The AUTH argument split at its first blank or tab: `mechanism` and, when one follows, the
// initial response (leading blanks skipped). Both point into `argument`, which is cut after
// the mechanism. `initial_response` is null when none was given; "=" stands for an empty one.
struct AuthArgument {
    const char *mechanism;
    char *initial_response;
};
AuthArgument split_auth_argument(char *argument);

// Strict base64 (RFC 4648, section 4): the alphabet, '=' padding to a multiple of four, no
// white space, unused bits zero. Decodes `text` into `out` (which may be `text` itself) and
// returns the number of bytes, or -1 when `text` is not such base64 or `out_size` is too
// small. Nothing is written past out + the returned count.
long base64_decode(const char *text, unsigned char *out, size_t out_size);

constexpr size_t SASL_FIELD_MAX = 255;

enum class PlainResult {
    Ok,
    Cancelled,   // the client's "*" (RFC 5034, section 4)
    BadBase64,   // not strict base64
    Malformed,   // not authzid NUL authcid NUL passwd, an empty authcid, or a field too long
};

// The PLAIN message's three fields (RFC 4616). Each is NUL-terminated and points into the
// decoded buffer; `authzid` is "" when the client gave none.
struct PlainCredentials {
    char *authzid = nullptr;
    char *authcid = nullptr;
    char *password = nullptr;
};

// Decodes the client's response (NUL-terminated, line end removed) in place and splits it.
// On Ok the fields are set; on any other result they are left null. The buffer holds the
// decoded secret afterwards in every case: the caller wipes it.
PlainResult decode_plain_response(char *response, PlainCredentials &out);

// True when the authorization identity names the authenticated user: empty, or the same
// name as `authcid` as sent or as `user`, the login name it resolved to (without regard to
// case, as user names are looked up).
bool authzid_is_user(const char *authzid, const char *authcid, const char *user);

} // namespace cp
