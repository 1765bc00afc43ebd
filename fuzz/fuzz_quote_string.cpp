/* Fuzz target: quote_string and its reading back through get_token_2 (the comma-separated
 * fields of the settings the module saves).
 *
 * Input: the output-buffer size byte, then two texts separated by the first NUL. Each text
 * quoted into a buffer of ample size must read back identically, also as the two fields of
 * one comma-separated line; quoted into the fuzzed size, it must read back as a prefix.
 * Security: any bytes; the quoted form holds no comma and no line end and stays within its
 * buffer.
 */
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "platform/baselib.h"

namespace {

constexpr const char *kTarget = "fuzz_quote_string";
using cp::fuzz::check;

std::string quoted(const std::string &text, size_t size) {
    std::vector<char> out(size);
    const char *back = quote_string(text.c_str(), out.data(), static_cast<int>(size));
    check(back == out.data(), kTarget, "quote_string does not return its buffer");
    check(std::memchr(out.data(), '\0', size) != nullptr, kTarget, "the quoted text is not terminated");
    const std::string form(out.data());
    check(form.find_first_of(",\r\n") == std::string::npos, kTarget, "the quoted text holds a comma or line end");
    return form;
}

// The next field of a comma-separated line and the position after it (0: none).
std::string field(const std::string &line, int &pos) {
    std::vector<char> token(line.size() + 2);
    pos = get_token_2(line.c_str(), ",", "", token.data(), static_cast<int>(token.size()), pos, 0);
    check(std::memchr(token.data(), '\0', token.size()) != nullptr, kTarget, "the token is not terminated");
    return token.data();
}

void round_trip(const std::string &text) {
    const std::string form = quoted(text, 4 * text.size() + 3);
    int pos = 0;
    const std::string back = field(form, pos);
    check(back == text, kTarget, "a quoted text does not read back identically");
    check(text.empty() ? pos <= 0 : pos == static_cast<int>(form.size()), kTarget,
          "reading a quoted text does not end at its end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const size_t small = data[0];
    std::string_view input = cp::fuzz::as_text(data + 1, size - 1);
    const std::string first(cp::fuzz::take_until(input, '\0'));
    const std::string second(cp::fuzz::take_until(input, '\0'));

    round_trip(first);
    round_trip(second);

    // Two fields on one line.
    if (!first.empty() && !second.empty()) {
        const std::string line =
            quoted(first, 4 * first.size() + 3) + "," + quoted(second, 4 * second.size() + 3);
        int pos = 0;
        check(field(line, pos) == first, kTarget, "the first of two fields does not read back");
        check(pos > 0, kTarget, "no second field after the first");
        check(field(line, pos) == second, kTarget, "the second of two fields does not read back");
    }

    // Cut short: a closing quote still ends it, and it reads back as a prefix.
    if (small > 0) {
        const std::string form = quoted(first, small);
        check(form.size() < small, kTarget, "the quoted text overfills its buffer");
        int pos = 0;
        const std::string back = field(form, pos);
        check(first.compare(0, back.size(), back) == 0, kTarget, "a cut quoted text is not a prefix of the text");
    }
    return 0;
}
