/* Fuzz target: the two tokenisers (get_token_2 with special characters and quotes, and
 * get_token) run over a whole text as their callers loop over them.
 *
 * Input: flags byte, token-buffer size byte, then delimiters, specials and the text, each up
 * to the next NUL. Every call must keep within the token buffer and the text, and must
 * advance, so that a caller's loop ends.
 * Security: any bytes, any delimiter and special sets.
 */
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "platform/baselib.h"

namespace {

constexpr const char *kTarget = "fuzz_get_token_2";
using cp::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const int flags = data[0];
    const size_t token_size = data[1];
    std::string_view input = cp::fuzz::as_text(data + 2, size - 2);
    const std::string delims(cp::fuzz::take_until(input, '\0'));
    const std::string specials(cp::fuzz::take_until(input, '\0'));
    const std::string text(cp::fuzz::take_until(input, '\0'));
    const int length = static_cast<int>(text.size());

    // A heap block of exactly the stated size (none at all for size 0).
    std::vector<char> token(token_size);
    char *out = token_size ? token.data() : nullptr;

    int pos = 0;
    for (int calls = 0;; ++calls) {
        check(calls <= length + 1, kTarget, "get_token_2 does not advance through the text");
        const int next = get_token_2(text.c_str(), delims.c_str(), specials.c_str(), out,
                                     static_cast<int>(token_size), pos, flags);
        if (out)
            check(std::memchr(out, '\0', token_size) != nullptr, kTarget, "a get_token_2 token is not terminated");
        if (next <= 0)
            break;
        check(next > pos, kTarget, "get_token_2 returned a position that does not advance");
        check(next <= length, kTarget, "get_token_2 returned a position past the text");
        pos = next;
    }

    pos = 0;
    for (int calls = 0;; ++calls) {
        check(calls <= length + 1, kTarget, "get_token does not advance through the text");
        const int before = pos;
        if (!get_token(text.c_str(), &pos, delims.c_str(), out, static_cast<int>(token_size)))
            break;
        if (out)
            check(std::memchr(out, '\0', token_size) != nullptr, kTarget, "a get_token token is not terminated");
        check(pos > before && pos <= length, kTarget, "get_token moved to a position outside the text");
    }
    return 0;
}
