/* Fuzz target: message numbers in command arguments (parse_message_number), compared with
 * strtoll's reading saturated to [-INT_MAX, INT_MAX].
 *
 * Input: the argument up to the first NUL.
 * Security: the argument is the client's; number - 1 must always be representable.
 */
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "session/commands.h"

namespace {

// atoi's reading (C locale: blanks, sign, decimal digits), saturated instead of undefined.
long long reference(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // strtoll also reads "0x..." as 0 in base 10 and stops at the first non-digit.
    const long long value = std::strtoll(text.c_str() + i, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < -INT_MAX)
        return -INT_MAX;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    const std::string text(input.substr(0, input.find('\0')));
    const int got = cp::parse_message_number(text.c_str());
    cp::fuzz::check(got > INT_MIN, "fuzz_parse_message_number", "number - 1 would overflow");
    cp::fuzz::check(got == reference(text), "fuzz_parse_message_number", "the number differs from atoi's reading");
    return 0;
}
