// APOP (RFC 1939): the digest of the greeting timestamp joined with the user's stored
// password, computed here and compared with the client's.
// Security: the arguments are client input; the name is cut to 255 characters. The stored
// password and the joined text are wiped before returning and never logged.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "module/module_state.h"
#include "session/apop.h"
#include "session/md5.h"

namespace cp {
namespace {

constexpr int USERNAME_MAX = 255;
constexpr int PASSWORD_BUFFER = 96; // VerifyUserPassword mode 2 fills up to 95 characters
constexpr int TIMESTAMP_MAX = 143;  // apop_timestamp is char[144]

bool is_word_end(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\n'; }
const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

} // namespace

void md5_hex(const char *text, char *out) {
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, text, std::strlen(text));
    uint8_t digest[16];
    md5_final(ctx, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[32] = '\0';
}

int apop_check(const char *arguments, const char *timestamp, char *username) {
    const char *p = skip_blanks(arguments);
    int n = 0;
    while (!is_word_end(p[n]))
        ++n;
    const int kept = n < USERNAME_MAX ? n : USERNAME_MAX;
    std::memcpy(username, p, kept);
    username[kept] = '\0';
    const char *client_digest = skip_blanks(p + n);

    const HostInterface &h = host();
    char password[PASSWORD_BUFFER] = {};
    if (!h.VerifyUserPassword || !h.VerifyUserPassword(username, 0, password, 2))
        return 0;
    password[PASSWORD_BUFFER - 1] = '\0';

    char joined[TIMESTAMP_MAX + PASSWORD_BUFFER + 1];
    std::snprintf(joined, sizeof joined, "%.*s%s", TIMESTAMP_MAX, timestamp, password);
    char expected[33];
    md5_hex(joined, expected);
    explicit_bzero(password, sizeof password);
    explicit_bzero(joined, sizeof joined);
    return strcasecmp(client_digest, expected) == 0 ? 1 : 0;
}

} // namespace cp
