// Message numbers in command arguments, read the way atoi reads them, and the checks and
// bookkeeping the numbered commands share.
// Security: the argument is client input; the value saturates instead of overflowing, and
// stays within [-INT_MAX, INT_MAX] so that number - 1 is always representable.
#include <cctype>
#include <climits>

#include "session/commands.h"
#include "record/session_reply.h"
#include "record/session_texts.h"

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

bool numbered_command_ready(PopSession &s, const char *arg, const char *missing_text) {
    if (s.message_count() == 0) {
        (void)reply(s, texts::NO_MESSAGES);
        return false;
    }
    if (arg[0] == '\0') {
        (void)reply(s, missing_text);
        return false;
    }
    return true;
}

void note_accessed(PopSession &s, int number) {
    if (number > s.highest_accessed)
        s.highest_accessed = number;
}

} // namespace cp
