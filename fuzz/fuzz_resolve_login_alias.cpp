/* Fuzz target: the login alias file (resolve_login_alias). The input's first line is the
 * client's login name, the rest the alias file; the name buffer's size comes from the first
 * byte.
 *
 * Security: the login name is client input. The result must stay a terminated text within
 * the caller's buffer, and nothing may be written past it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/aliases.h"
#include "fuzz/fuzz_support.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_resolve_login_alias: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    cp::fuzz::InputScope scope;
    // Sizes 1..256: the session's user name field is 256 bytes.
    const size_t buffer_size = static_cast<size_t>(data[0]) + 1;
    std::string_view input = cp::fuzz::as_text(data + 1, size - 1);
    const std::string_view login = cp::fuzz::take_until(input, '\n');
    cp::fuzz::write_base_file("POPALIAS.COR", input);

    // A heap buffer of exactly the stated size, so ASan sees any write beyond it.
    std::vector<char> name(buffer_size);
    const size_t n = std::min(login.size(), buffer_size - 1);
    std::memcpy(name.data(), login.data(), n);
    name[n] = '\0';
    cp::resolve_login_alias(name.data(), static_cast<int>(buffer_size));
    check(std::memchr(name.data(), '\0', buffer_size) != nullptr, "the name lost its terminator");

    // Without an alias file the name stays as it was.
    cp::fuzz::remove_base_file("POPALIAS.COR");
    std::vector<char> kept(name);
    cp::resolve_login_alias(kept.data(), static_cast<int>(buffer_size));
    check(std::strcmp(kept.data(), name.data()) == 0, "a name changed without an alias file");
    return 0;
}
