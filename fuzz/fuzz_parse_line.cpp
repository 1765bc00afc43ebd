/* Fuzz target: parse_line ("keyword <sep> value" lines of the settings files), compared
 * with a plain reference reading of the documented rules.
 *
 * Input: separator byte, keyword-buffer size byte, value-buffer size byte, then the line (up
 * to the first NUL). The buffers are heap blocks of exactly those sizes.
 * Security: any bytes; parts are cut to their buffers and always terminated.
 */
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "platform/baselib.h"

namespace {

constexpr const char *kTarget = "fuzz_parse_line";

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(std::string text) {
    size_t begin = 0;
    while (begin < text.size() && space(text[begin]))
        ++begin;
    size_t end = text.size();
    while (end > begin && space(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The documented reading: 0 for blank and comment lines and lines without a keyword before
// the separator; else the trimmed parts around the first separator.
bool reference(const std::string &line, char separator, std::string &keyword, std::string &value) {
    const std::string start = trimmed(line);
    if (separator == '\0' || start.empty() || start[0] == ';' || start[0] == '#')
        return false;
    // The first separator after the leading blanks (a blank separator is not found in them).
    size_t begin = 0;
    while (space(line[begin]))
        ++begin;
    const size_t at = line.find(separator, begin);
    if (at == std::string::npos)
        return false;
    keyword = trimmed(line.substr(begin, at - begin));
    value = trimmed(line.substr(at + 1));
    return !keyword.empty();
}

std::string cut(const std::string &text, size_t size) { return size == 0 ? std::string() : text.substr(0, size - 1); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using cp::fuzz::check;
    if (size < 3)
        return 0;
    const char separator = static_cast<char>(data[0]);
    const size_t keyword_size = data[1];
    const size_t value_size = data[2];
    const std::string_view rest = cp::fuzz::as_text(data + 3, size - 3);
    const std::string line(rest.substr(0, rest.find('\0')));

    // Heap blocks of exactly the stated sizes (none at all for size 0).
    std::vector<char> keyword(keyword_size), value(value_size);
    char *k = keyword_size ? keyword.data() : nullptr;
    char *v = value_size ? value.data() : nullptr;
    const int result = parse_line(line.c_str(), k, static_cast<int>(keyword_size), v, static_cast<int>(value_size),
                                  separator);

    if (k)
        check(std::memchr(k, '\0', keyword_size) != nullptr, kTarget, "the keyword is not terminated");
    if (v)
        check(std::memchr(v, '\0', value_size) != nullptr, kTarget, "the value is not terminated");

    std::string want_keyword, want_value;
    const bool want = reference(line, separator, want_keyword, want_value);
    check((result != 0) == want, kTarget, "the line is accepted or refused against the rules");
    if (want) {
        if (k)
            check(std::string(k) == cut(want_keyword, keyword_size), kTarget, "the keyword differs from the rules");
        if (v)
            check(std::string(v) == cut(want_value, value_size), kTarget, "the value differs from the rules");
    }
    return 0;
}
