/* Fuzz target: POP3.PRO profile files (read_profile without a session).
 *
 * Security: any bytes must parse; only the five profile flags may ever be set, and the
 * page's written form must read back as the flags it was written from.
 */
#include <cstdio>
#include <cstdlib>

#include "config/profile.h"
#include "config/settings.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kAllFlags = cp::PROFILE_SHOW_READ | cp::PROFILE_MARK_READ | cp::PROFILE_SHOW_STATUS |
                               cp::PROFILE_NO_DELETE | cp::PROFILE_DELETE_IS_FINAL;

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_read_profile: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::InputScope scope;
    cp::fuzz::write_base_file("POP3.PRO", cp::fuzz::as_text(data, size));
    const std::string path = cp::fuzz::base_path("POP3.PRO");

    // From no flags and from all of them: the file may only switch the five flags.
    for (uint32_t start : {0u, kAllFlags, 0xFFFFFFFFu}) {
        uint32_t flags = start;
        check(cp::read_profile(path.c_str(), flags) == 1, "an existing file does not read");
        check((flags & ~kAllFlags) == (start & ~kAllFlags), "a line changed a bit that is not a profile flag");
    }

    // The written forms read back as the flags they were written from.
    uint32_t flags = 0;
    (void)cp::read_profile(path.c_str(), flags);
    for (bool page : {false, true}) {
        FILE *out = std::fopen(path.c_str(), "w");
        check(out != nullptr, "cannot rewrite the profile");
        check(page ? cp::write_profile_page_form(out, flags) : cp::write_profile_saver_form(out, flags),
              "writing a profile failed");
        std::fclose(out);
        uint32_t back = flags ^ kAllFlags;
        check(cp::read_profile(path.c_str(), back) == 1, "a written profile does not read");
        check(back == flags, "a written profile reads back as other flags");
    }
    return 0;
}
