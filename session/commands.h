/* The POP3 command handlers the command loop dispatches to, one per command.
 *
 * Each takes the session and the command's argument (leading and trailing white space
 * removed, possibly empty; the handler may write into it), replies through session_reply.h
 * and may change the session's state. All run on the session's thread.
 * Security: the argument is client input of at most 192 characters.
 */
#pragma once

#include "record/session.h"

namespace cp {

// AUTHORIZATION state.
void cmd_user(PopSession &s, char *arg);
void cmd_pass(PopSession &s, char *arg);   // PASS and RPOP
void cmd_apop(PopSession &s, char *arg);
void cmd_stls(PopSession &s, char *arg);
// AUTH (RFC 5034), PLAIN only: may read one more line (the response) from the client.
void cmd_auth(PopSession &s, char *arg);
// OPEN_MAILDROP: opens the maildrop and sends the welcome line.
void open_maildrop(PopSession &s);

// TRANSACTION state.
void cmd_stat(PopSession &s, char *arg);
void cmd_list(PopSession &s, char *arg);
void cmd_uidl(PopSession &s, char *arg);
void cmd_retr(PopSession &s, char *arg);
void cmd_top(PopSession &s, char *arg);
void cmd_dele(PopSession &s, char *arg);
void cmd_rset(PopSession &s, char *arg);
void cmd_last(PopSession &s, char *arg);
void cmd_noop(PopSession &s, char *arg);
void cmd_xtnd(PopSession &s, char *arg);

// Both states: the capability list for the current state.
void cmd_capa(PopSession &s, char *arg);
// AUTH after the login: refused.
void cmd_auth_after_login(PopSession &s, char *arg);

// Reads a message number as atoi does (leading blanks, sign, digits; no digits give 0).
int parse_message_number(const char *arg);
// The checks RETR, TOP and DELE share: false after "-ERR No messages." on an empty maildrop,
// or after `missing_text` when the argument is empty.
bool numbered_command_ready(PopSession &s, const char *arg, const char *missing_text);
// LAST's bookkeeping: the highest message number retrieved, listed by TOP or deleted.
void note_accessed(PopSession &s, int number);

} // namespace cp
