// Login selectors: "name(ITEM, KEY=value, ...)" in the USER argument. The name goes to
// username, the items add bits and patterns to the session; nothing is ever reported.
// Security: the argument is client input; a list over 230 characters is ignored whole, every
// copy is cut to its field (username 255, patterns 127, dates under 30 characters).
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "module/module_state.h"
#include "session/selectors.h"

namespace cp {
namespace {

constexpr size_t SELECTOR_LIST_MAX = 230;
constexpr size_t USERNAME_MAX = 255;
constexpr size_t PATTERN_MAX = 127;
constexpr size_t DATE_TEXT_MAX = 29; // longer SINCE dates are ignored

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim(std::string_view v) {
    while (!v.empty() && is_space(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && is_space(v.back()))
        v.remove_suffix(1);
    return v;
}

bool starts_with_nocase(std::string_view text, const char *prefix) {
    size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

bool equals_nocase(std::string_view text, const char *word) {
    return text.size() == std::strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}

template <size_t N> void copy_field(char (&field)[N], std::string_view value, size_t max) {
    size_t n = value.size() < max ? value.size() : max;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

void apply_since(PopSession &s, std::string_view value) {
    if (value.front() == '#') {
        // strtoul semantics on the digits only: no sign, no blanks, 0 when none; saturates.
        uint32_t number = 0;
        for (size_t i = 1; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
            uint64_t next = uint64_t(number) * 10 + uint64_t(value[i] - '0');
            number = next > UINT32_MAX ? UINT32_MAX : uint32_t(next);
        }
        s.event_block.selector_number = number;
        s.selector_flags() |= SEL_SINCE_NUMBER;
        return;
    }
    if (value.size() > DATE_TEXT_MAX)
        return;
    const HostInterface &h = host();
    if (!h.ParseDateText)
        return;
    char text[DATE_TEXT_MAX + 1];
    copy_field(text, value, DATE_TEXT_MAX);
    HostDate date{};
    if (!h.ParseDateText(text, &date, 0))
        return; // not a date: a malformed selector, ignored like any other
    // The zone byte is signed (the written offset in half hours, negated).
    if (h.AdjustDate)
        h.AdjustDate(&date, int(date.zone) * 30);
    s.since_date = date;
    s.selector_flags() |= SEL_SINCE_DATE;
}

void apply_keyword(PopSession &s, std::string_view item) {
    size_t key_end = item.find_first_of(" =");
    std::string_view keyword = item.substr(0, key_end);
    size_t eq = item.find('=');
    std::string_view value = item.substr(eq + 1);
    value = trim(value.substr(0, value.find('=')));
    if (value.empty())
        return;
    if (starts_with_nocase(keyword, "FROM")) {
        copy_field(s.from_selector, value, PATTERN_MAX);
        s.selector_flags() |= SEL_FROM;
    }
    if (starts_with_nocase(keyword, "OMIT")) {
        copy_field(s.omit_selector, value, PATTERN_MAX);
        s.selector_flags() |= SEL_OMIT;
    }
    if (starts_with_nocase(keyword, "SHOW")) {
        copy_field(s.show_selector, value, PATTERN_MAX);
        s.selector_flags() |= SEL_SHOW;
    }
    if (starts_with_nocase(keyword, "SUBJECT")) {
        copy_field(s.subject_selector, value, PATTERN_MAX);
        s.selector_flags() |= SEL_SUBJECT;
    }
    if (starts_with_nocase(keyword, "SINCE"))
        apply_since(s, value);
}

// Items are separated by ','; a ')' ends the item it stands in and the whole list.
void apply_selector_list(PopSession &s, std::string_view list) {
    for (;;) {
        size_t end = list.find_first_of(",)");
        std::string_view item = trim(list.substr(0, end));
        if (equals_nocase(item, "UNREAD"))
            s.selector_flags() |= SEL_UNREAD;
        if (equals_nocase(item, "NEW"))
            s.selector_flags() |= SEL_NEW;
        if (equals_nocase(item, "URGENT"))
            s.selector_flags() |= SEL_URGENT;
        if (item.find('=') != std::string_view::npos)
            apply_keyword(s, item);
        if (end == std::string_view::npos || list[end] == ')')
            return;
        list.remove_prefix(end + 1);
    }
}

} // namespace

int parse_login_selectors(PopSession &s, char *argument) {
    std::string_view name(argument);
    if (char *open = std::strchr(argument, '(')) {
        std::string_view list(open + 1);
        name = std::string_view(argument, size_t(open - argument));
        while (!name.empty() && is_space(name.back()))
            name.remove_suffix(1);
        if (list.size() <= SELECTOR_LIST_MAX)
            apply_selector_list(s, list);
    }
    copy_field(s.event_block.username, name, USERNAME_MAX);
    return 1;
}

} // namespace cp
