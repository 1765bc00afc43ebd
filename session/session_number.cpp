// Message numbers in command arguments, read the way atoi reads them.
// Security: the argument is client input; the value saturates instead of overflowing, and
// stays within [-INT_MAX, INT_MAX] so that number - 1 is always representable.
#include <cctype>
#include <climits>

#include "session/commands.h"

namespace cp {

int parse_message_number(const char *arg) {
    const char *p = arg;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        if (value < INT_MAX)
            value = value * 10 + (*p - '0');
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

} // namespace cp
