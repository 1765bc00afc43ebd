/* Fuzz target: the host's user file reader (CORVANE.USR: "name:scheme:secret" lines) through
 * read_user_list, find_user, hs_VerifyUserPassword's recoverable-password read and an
 * unchanged rewrite by edit_user_list.
 *
 * Input: the whole user file (any bytes). Every user read must have a safe name and a known
 * scheme; a user found by name must carry that name (without regard to case); a stored
 * password handed out must fit its 96 bytes; rewriting the list unchanged must read back as
 * the same users.
 * Security: the file is the administrator's, but a user name in it names a directory.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_internal.h"
#include "mail_services.h"

namespace {

constexpr const char *kTarget = "fuzz_host_user_file";
using cp::fuzz::check;
namespace md = host::mail_detail;

// A hand-written line ending in CR CR LF keeps the CRs but one in its secret, and a rewrite
// (LF line ends) loses one more: no password a client can send holds a CR, so these forms
// are the same user.
std::string_view secret_text(std::string_view secret) {
    while (!secret.empty() && secret.back() == '\r')
        secret.remove_suffix(1);
    return secret;
}

bool same(const std::vector<md::UserRecord> &a, const std::vector<md::UserRecord> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].scheme != b[i].scheme ||
            secret_text(a[i].secret) != secret_text(b[i].secret))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host::mail_services_init(cp::fuzz::base_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::write_base_file("CORVANE.USR", cp::fuzz::as_text(data, size));
    std::vector<md::UserRecord> users;
    std::string error;
    check(md::read_user_list(users, error), kTarget, "a readable user file is refused");
    for (const md::UserRecord &u : users) {
        check(md::safe_user_name(u.name), kTarget, "an unsafe user name was read");
        check(u.scheme == md::kSchemeCrypt || u.scheme == md::kSchemeApop, kTarget, "an unknown scheme was read");
        // The lookup follows the file through a cache: whatever it finds must be that user.
        if (auto found = md::find_user(u.name))
            check(md::iequals(found->name, u.name), kTarget, "find_user found another user");
        char secret[96];
        std::memset(secret, 'x', sizeof secret);
        if (host::hs_VerifyUserPassword(u.name.c_str(), 0, secret, 2) == 1)
            check(std::memchr(secret, '\0', sizeof secret) != nullptr, kTarget, "a stored password overfills 96 bytes");
    }
    // A name taken from the input as it stands (an unsafe one is never found).
    const std::string first_line(cp::fuzz::as_text(data, size).substr(0, 200));
    if (auto found = md::find_user(first_line))
        check(md::safe_user_name(found->name) && md::iequals(found->name, first_line), kTarget,
              "find_user answered a name it should not");

    check(md::edit_user_list([](std::vector<md::UserListLine> &, std::string &) { return true; }, error), kTarget,
          "an unchanged list cannot be written back");
    std::vector<md::UserRecord> again;
    check(md::read_user_list(again, error) && same(users, again), kTarget,
          "the list written back reads as other users");
    return 0;
}
