// RETR and TOP: argument checks, then the maildrop's sending procedure (which also marks a
// retrieved message read and counts the download); LAST's highest number once it began.
// Security: arguments are client input; a negative TOP count sends no body line (it never
// turns into "no limit").
#include <cstring>

#include "maildrop/maildrop.h"
#include "session/commands.h"
#include "session/session_reply.h"
#include "session/session_texts.h"

namespace cp {
namespace {

void note_accessed(PopSession &s, int number) {
    if (number > s.highest_accessed)
        s.highest_accessed = number;
}

} // namespace

void cmd_retr(PopSession &s, char *arg) {
    if (s.message_count() == 0) {
        (void)reply(s, texts::NO_MESSAGES);
        return;
    }
    if (arg[0] == '\0') {
        (void)reply(s, texts::NUMBER_REQUIRED);
        return;
    }
    const int n = parse_message_number(arg);
    if (send_message(s, n, -1)) // -1: the whole message
        note_accessed(s, n);
}

void cmd_top(PopSession &s, char *arg) {
    if (s.message_count() == 0) {
        (void)reply(s, texts::NO_MESSAGES);
        return;
    }
    if (arg[0] == '\0') {
        (void)reply(s, texts::TOP_NEEDS_NUMBER);
        return;
    }
    const int n = parse_message_number(arg);
    int lines = 0; // no count: header and the empty line only
    if (const char *gap = std::strpbrk(arg, " \t")) {
        lines = parse_message_number(gap);
        if (lines < 0)
            lines = 0;
    }
    if (send_message(s, n, lines))
        note_accessed(s, n);
}

} // namespace cp
