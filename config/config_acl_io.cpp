/* CORVANEP.ACL: one entry per line, "flags from [to][; comment]", addresses in dotted IPv4 or
 * in IPv6 text; an IPv6 from-address may be a prefix "address/bits" (then without a
 * to-address). IPv4 lines read and write exactly as they always have. Reading parses lines of up
 * to 255 characters into a fresh list that then replaces the old one whole; writing replaces
 * the file through a complete temporary copy.
 *
 * Security: a line of any bytes parses without reading past it; a comment is written on one
 * line (line-end characters become blanks), so it cannot forge entries.
 */
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/acl.h"
#include "config/config_file.h"
#include "platform/baselib.h"

namespace cp {
namespace {

constexpr int ACL_LINE_CHARS = 255;
constexpr size_t ACL_COMMENT_CHARS = 100;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    return text;
}

// The flags field read as a decimal number: blanks, an optional sign, digits.
uint32_t parse_flags(std::string_view text) {
    std::string copy(text);
    return static_cast<uint32_t>(std::strtoll(copy.c_str(), nullptr, 10));
}

uint32_t parse_address(std::string_view text) { return inet_addr(std::string(text).c_str()); }

std::string dotted(uint32_t address) {
    unsigned char o[4];
    std::memcpy(o, &address, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    return text;
}

} // namespace

bool acl_parse_line(const char *line, AclEntry &out) {
    if (!line)
        return false;
    std::string_view text(line);
    std::string comment;
    if (size_t semi = text.find(';'); semi != std::string_view::npos) {
        comment = std::string(skip_blanks(text.substr(semi + 1)));
        text = text.substr(0, semi);
    }
    size_t blank = text.find_first_of(" \t");
    if (blank == std::string_view::npos)
        return false;
    AclEntry entry;
    entry.flags = parse_flags(text.substr(0, blank));
    std::string_view from = skip_blanks(text.substr(blank + 1));
    std::string_view to;
    if (size_t end = from.find_first_of(" \t"); end != std::string_view::npos) {
        to = skip_blanks(from.substr(end + 1));
        from = from.substr(0, end);
    }
    if (from.find(':') != std::string_view::npos) {
        // IPv6: text that is not an address (or a prefix with a to-address too) makes no entry,
        // where dotted text that is none reads as inet_addr reads it.
        if (!acl_parse_ipv6_from(std::string(from).c_str(), entry))
            return false;
        if (!to.empty()) {
            AclEntry last;
            if (entry.prefix6 >= 0 || to.find('/') != std::string_view::npos ||
                !acl_parse_ipv6_from(std::string(to).c_str(), last))
                return false;
            entry.to6 = last.from6;
        }
    } else {
        entry.from = parse_address(from);
        // Blanks after the from-address without a to-address read as a single address.
        entry.to = to.empty() ? 0 : parse_address(to);
    }
    entry.comment = std::move(comment);
    acl_normalise(entry);
    out = std::move(entry);
    return true;
}

std::string acl_format_line(const AclEntry &entry) {
    std::string line = std::to_string(static_cast<unsigned long>(entry.flags)) + " ";
    if (entry.ipv6) {
        // The display form is the file form but for the range's " - ".
        char range[ACL_RANGE_TEXT_SIZE];
        acl_format_range(entry, range, sizeof range);
        std::string text(range);
        if (size_t dash = text.find(" - "); dash != std::string::npos)
            text.replace(dash, 3, " ");
        line += text;
    } else {
        line += dotted(entry.from);
        if (entry.to != 0)
            line += " " + dotted(entry.to);
    }
    if (!entry.comment.empty()) {
        std::string comment = entry.comment.substr(0, ACL_COMMENT_CHARS);
        for (char &c : comment)
            if (c == '\r' || c == '\n' || c == '\0')
                c = ' ';
        line += "; " + comment;
    }
    return line;
}

int acl_load(AclList &list, const char *name) {
    std::string path = config_resolve_path(name);
    FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (!file) {
        list.clear();
        return 0;
    }
    std::vector<AclEntry> entries;
    char line[ACL_LINE_CHARS + 1];
    while (std::fgets(line, sizeof line, file)) {
        trim_newline(line);
        AclEntry entry;
        if (acl_parse_line(line, entry))
            entries.push_back(std::move(entry));
    }
    std::fclose(file);
    list.replace(std::move(entries));
    return 1;
}

std::string acl_file_text(const AclList &list) {
    std::string text;
    for (const AclEntry &entry : *list.entries())
        text += acl_format_line(entry) + '\n';
    return text;
}

int acl_save(const AclList &list, const char *name) {
    const std::string text = acl_file_text(list);
    bool ok = config_replace_file(config_resolve_path(name), [&text](FILE *file) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    });
    return ok ? 1 : 0;
}

} // namespace cp
