/* Fuzz target: matchstr2 (wildcard names, as the directory search and the selectors use
 * them), compared with a dynamic-programming matcher of the documented rules.
 *
 * Input: the pattern up to the first NUL, then the text up to the next NUL.
 * Security: any bytes; the matcher must not recurse or read past either terminator.
 */
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "platform/baselib.h"

namespace {

constexpr size_t kReferenceLimit = 512; // keeps the quadratic reference quick

unsigned char fold(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

// '*' any run, '?' one character, letters without regard to case.
bool reference(const std::string &pattern, const std::string &text) {
    std::vector<char> row(text.size() + 1, 0), next(text.size() + 1);
    row[0] = 1;
    for (char p : pattern) {
        next.assign(text.size() + 1, 0);
        if (p == '*') {
            char reach = 0;
            for (size_t j = 0; j <= text.size(); ++j)
                next[j] = reach = reach || row[j];
        } else {
            for (size_t j = 1; j <= text.size(); ++j)
                next[j] = row[j - 1] && (p == '?' || fold(p) == fold(text[j - 1]));
        }
        row.swap(next);
    }
    return row[text.size()] != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input = cp::fuzz::as_text(data, size);
    const std::string pattern(cp::fuzz::take_until(input, '\0'));
    const std::string text(cp::fuzz::take_until(input, '\0'));
    const int got = matchstr2(pattern.c_str(), text.c_str());
    if (pattern.size() <= kReferenceLimit && text.size() <= kReferenceLimit)
        cp::fuzz::check((got != 0) == reference(pattern, text), "fuzz_matchstr2", "the match differs from the rules");
    return 0;
}
