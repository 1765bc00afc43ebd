/* A failed property in a fuzz target: prints what broke and aborts, so that libFuzzer keeps
 * the input as a crash.
 */
#pragma once

#include <cstdio>
#include <cstdlib>

namespace cp::fuzz {

inline void check(bool ok, const char *target, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

} // namespace cp::fuzz
