/* Every text the POP3 session sends to clients, in one place. */
#pragma once

namespace cp::texts {

// Greeting, closing and the command loop.
inline constexpr const char *GREETING = "+OK %s, POP3 server ready.\r\n";
// Holds a %s, so it has to be sent through a formatting reply with one string, as GREETING is with
// replyf.
inline constexpr const char *CLOSING = "+OK %s Server closing down.\r\n";
inline constexpr const char *PAUSED = "-ERR Server temporarily unavailable - please try later.\r\n";
// refuse_overlong_line sends this for command lines and continued AUTH responses alike, then
// aborts the session.
inline constexpr const char *ATTACK = "-ERR Attempted script kiddie attack: terminating connection.\r\n";
// Sent when the Event Daemon keeps rewriting a line past ten rounds; the session then aborts.
inline constexpr const char *INTERNAL_ERROR = "-ERR Sorry, internal software error: please try again later.\r\n";
// Also the answer to APOP in a session greeted without a timestamp, because lookup_command treats
// it as unknown there.
inline constexpr const char *UNRECOGNIZED = "-ERR Unrecognized command (try HELP).\r\n";
// Answers commands whose table entry has no authorization handler, such as STAT before login. QUIT
// has none either but is handled earlier.
inline constexpr const char *LOGIN_FIRST = "-ERR Please login with USER and PASS first.\r\n";

// Admission refusals (listener).
inline constexpr const char *BUSY = "-ERR Sorry - server too busy at present: please try again later.\r\n";
inline constexpr const char *ACL_REFUSED = "-ERR Connection not accepted from this address.\r\n";
inline constexpr const char *BLACKLISTED = "-ERR Your connection is temporarily blacklisted - try again later.\r\n";
inline constexpr const char *POLICY_REFUSED =
    "-ERR Sorry - unwilling to accept your connection for policy reasons.\r\n";

// A multi-line reply: the client reads until the line holding a single dot, so that line must stay
// last and no other line may start with a dot. process_line answers HELP before the table lookup,
// so it is never tallied.
inline constexpr const char *HELP =
    "+OK\r\n"
    "Corvane/32 RXL Post Office Protocol v3 server v4.91.219,\r\n"
    "This server recognizes the following commands:\r\n"
    "  USER - login as a user\r\n"
    "  PASS - specify a password\r\n"
    "  APOP - perform secure login\r\n"
    "  CAPA - RFC2449 capability discovery\r\n"
    "  STLS - Start TLS negotiation, if enabled\r\n"
    "  STAT - show mailbox statistics\r\n"
    "  RETR - send a message\r\n"
    "  LIST - show message numbers and sizes\r\n"
    "  DELE - delete a message\r\n"
    "  RSET - 'undo' all mailbox changes\r\n"
    "  TOP  - show lines from a message\r\n"
    "  QUIT - close the connection\r\n"
    "  NOOP, RPOP, LAST are also supported.\r\n"
    "\r\n"
    "Extended commands:\r\n"
    "  XTND XMIT  - Send a message via POP3\r\n"
    "  XTND XLST  - Eudora extended list command\r\n"
    "  UIDL - return unique identifier (RFC1725).\r\n"
    ".\r\n";

} // namespace cp::texts
