// RETR and TOP: argument checks, then the maildrop's sending procedure (which also marks a
// retrieved message read and counts the download); LAST's highest number once it began.
// Security: arguments are client input; a negative TOP count sends no body line (it never
// turns into "no limit").
#include <cstring>

#include "maildrop/maildrop.h"
#include "session/commands.h"
#include "record/session_reply.h"
#include "record/session_texts.h"

namespace cp {

void cmd_retr(PopSession &s, char *arg) {
    if (!numbered_command_ready(s, arg, texts::NUMBER_REQUIRED))
        return;
    const int n = parse_message_number(arg);
    if (send_message(s, n, -1)) // -1: the whole message
        note_accessed(s, n);
}

void cmd_top(PopSession &s, char *arg) {
    if (!numbered_command_ready(s, arg, texts::TOP_NEEDS_NUMBER))
        return;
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
