/* The shared check of the host's header helpers that copy a result into a caller's buffer
 * (hs_ExtractAddress, hs_ExtractAddressName, hs_DecodeHeaderWords).
 *
 * Input: the buffer size byte, then the header value up to the first NUL. The helper runs
 * into an ample buffer, into a heap block of exactly the fuzzed size, and in place (the
 * header's own buffer as the output). The cut results must be terminated prefixes of the
 * whole one, with the same answer.
 * Security: header values are anyone's bytes.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"

namespace cp::fuzz {

// fn(out, in, size) -> answer.
template <typename Fn> void check_header_copy(const char *target, Fn fn, const uint8_t *data, size_t size) {
    if (size < 1)
        return;
    const size_t small = data[0];
    const std::string_view rest = as_text(data + 1, size - 1);
    const std::string in(rest.substr(0, rest.find('\0')));

    constexpr size_t kAmple = 1 << 16;
    std::vector<char> whole(kAmple);
    const int answer = fn(whole.data(), in.c_str(), static_cast<int>(kAmple));
    check(std::memchr(whole.data(), '\0', kAmple) != nullptr, target, "the whole result is not terminated");
    const std::string full(whole.data());

    // A heap block of exactly the fuzzed size (none for size 0: nothing may be written).
    std::vector<char> cut(small);
    const int cut_answer = fn(small ? cut.data() : nullptr, in.c_str(), static_cast<int>(small));
    if (small) {
        check(std::memchr(cut.data(), '\0', small) != nullptr, target, "a cut result is not terminated");
        const std::string got(cut.data());
        check(got.size() < small, target, "a cut result overfills its buffer");
        check(full.compare(0, got.size(), got) == 0, target, "a cut result is not a prefix of the whole one");
        check(cut_answer == answer || got.size() < full.size(), target, "a cut result changed the answer");
    }

    // In place: the header's own buffer receives the result.
    std::vector<char> own(in.begin(), in.end());
    own.push_back('\0');
    (void)fn(own.data(), own.data(), static_cast<int>(own.size()));
    check(std::memchr(own.data(), '\0', own.size()) != nullptr, target, "an in-place result is not terminated");
    const std::string placed(own.data());
    check(full.compare(0, placed.size(), placed) == 0, target, "an in-place result differs from the whole one");
}

} // namespace cp::fuzz
