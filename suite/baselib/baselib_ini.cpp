/* Section headers of CORVANE.INI: the one rule that the host's section rewrite and every
 * section reader apply, so that they agree on where a section ends.
 * Security: any bytes; nothing is read outside [line, line + length).
 */
#include "platform/baselib.h"

#include <cstring>
#include <strings.h>

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

} // namespace

extern "C" {

int ini_section_header(const char *line, size_t length, const char **name, size_t *name_length)
{
    if (!line)
        return 0;
    size_t begin = 0, end = length;
    while (begin < end && blank(line[begin]))
        ++begin;
    while (end > begin && blank(line[end - 1]))
        --end;
    if (begin == end || line[begin] != '[')
        return 0;
    size_t name_begin = begin + 1, name_end = name_begin;
    if (end - begin >= 2 && line[end - 1] == ']') {
        name_end = end - 1;
        while (name_begin < name_end && blank(line[name_begin]))
            ++name_begin;
        while (name_end > name_begin && blank(line[name_end - 1]))
            --name_end;
    }
    if (name)
        *name = line + name_begin;
    if (name_length)
        *name_length = name_end - name_begin;
    return 1;
}

int ini_is_section(const char *line, const char *section)
{
    if (!line || !section)
        return 0;
    const char *name = nullptr;
    size_t length = 0;
    if (!ini_section_header(line, std::strlen(line), &name, &length))
        return 0;
    return length > 0 && length == std::strlen(section) && strncasecmp(name, section, length) == 0;
}

} // extern "C"
