/* How a POP3.PRO line reads, as plain functions that the module's profile reader and the
 * host's settings reload share: the flag a line names (by its first 9 characters, compared
 * without regard to case) and whether its value switches it on ('Y' or '1', in any case, as
 * the first character after the colon that is not white space).
 *
 * Security: any bytes; nothing is read outside the line given.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cp {

struct ProfileLineKeyword {
    std::string_view prefix; // the first 9 characters of the keyword
    uint32_t flag;
};

// In the order the reader compares them, which is also the order of the five written lines.
inline constexpr ProfileLineKeyword kProfileLineKeywords[] = {
    {"MARK READ", 0x02}, {"SHOW READ", 0x01}, {"SHOW STAT", 0x04}, {"NO DELETE", 0x08}, {"DELETE IS", 0x10},
};
inline constexpr size_t kProfileKeywordChars = 9;

// The keyword (an index of kProfileLineKeywords) a line sets, or -1 for a line the reader
// skips: empty, starting with '#', ';', '*', a blank, a tab, CR, LF or NUL, without ':', or
// naming no keyword.
constexpr int profile_line_keyword(std::string_view line) {
    if (line.empty() || line.size() < kProfileKeywordChars || line.find(':') == std::string_view::npos)
        return -1;
    constexpr std::string_view skipped("#;* \t\r\n\0", 8);
    if (skipped.find(line.front()) != std::string_view::npos)
        return -1;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < std::size(kProfileLineKeywords); ++i) {
        bool same = true;
        for (size_t j = 0; same && j < kProfileKeywordChars; ++j)
            same = upper(line[j]) == kProfileLineKeywords[i].prefix[j];
        if (same)
            return static_cast<int>(i);
    }
    return -1;
}

// Whether the value of a line (one profile_line_keyword accepts) switches its flag on.
constexpr bool profile_line_on(std::string_view line) {
    const size_t colon = line.find(':');
    for (size_t i = colon + 1; colon != std::string_view::npos && i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || (c >= '\t' && c <= '\r'))
            continue;
        return c == 'Y' || c == 'y' || c == '1';
    }
    return false;
}

// `flags` with one line applied: its flag set or cleared; a skipped line changes nothing.
constexpr uint32_t profile_line_apply(std::string_view line, uint32_t flags) {
    const int keyword = profile_line_keyword(line);
    if (keyword < 0)
        return flags;
    const uint32_t flag = kProfileLineKeywords[keyword].flag;
    return profile_line_on(line) ? flags | flag : flags & ~flag;
}

// `flags` with every line of a whole file's text applied in order.
constexpr uint32_t profile_text_apply(std::string_view text, uint32_t flags) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        flags = profile_line_apply(line, flags);
    }
    return flags;
}

static_assert(profile_line_apply("Mark read : yes\n", 0) == 0x02);
static_assert(profile_line_apply(" Mark read : Y\n", 0) == 0);
static_assert(profile_line_apply("Show statistics: Y", 0) == 0x04);
static_assert(profile_line_apply("Delete is final = Y", 0) == 0);

} // namespace cp
