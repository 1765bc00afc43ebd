/* Every text the POP3 session sends to clients, in one place. */
#pragma once

namespace cp::texts {

// Greeting, closing and the command loop.
inline constexpr const char *GREETING = "+OK %s, POP3 server ready.\r\n";
// APOP_Disabled: the greeting without the APOP timestamp.
inline constexpr const char *GREETING_WITHOUT_APOP = "+OK POP3 server ready.\r\n";
// The %s needs an argument, so this text belongs with replyf or reply_bufferedf; reply has no way
// to pass one.
inline constexpr const char *CLOSING = "+OK %s Server closing down.\r\n";
// A text without placeholders can go through reply as it stands. The CR LF is part of each text
// because the reply functions add no line end of their own.
inline constexpr const char *PAUSED = "-ERR Server temporarily unavailable - please try later.\r\n";
inline constexpr const char *ATTACK = "-ERR Attempted script kiddie attack: terminating connection.\r\n";
inline constexpr const char *INTERNAL_ERROR = "-ERR Sorry, internal software error: please try again later.\r\n";
inline constexpr const char *UNRECOGNIZED = "-ERR Unrecognized command (try HELP).\r\n";
inline constexpr const char *LOGIN_FIRST = "-ERR Please login with USER and PASS first.\r\n";

// Admission refusals (listener).
inline constexpr const char *BUSY = "-ERR Sorry - server too busy at present: please try again later.\r\n";
inline constexpr const char *ADDRESS_LIMIT = "-ERR Too many connections from your address - try again later.\r\n";
inline constexpr const char *ACL_REFUSED = "-ERR Connection not accepted from this address.\r\n";
inline constexpr const char *BLACKLISTED = "-ERR Your connection is temporarily blacklisted - try again later.\r\n";
inline constexpr const char *POLICY_REFUSED =
    "-ERR Sorry - unwilling to accept your connection for policy reasons.\r\n";

// This is a POP3 multi-line reply: a "+OK" line, the body, then a line holding only a dot. The
// literals join into one string, so a single call sends it all. A new body line must not start
// with a dot, which a client would take for the end or strip. The text is longer than 512 bytes,
// so sending it through replyf would take vsend's heap path.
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

// Authorization: USER, PASS, RPOP, APOP, STLS and the maildrop opening.
inline constexpr const char *USER_NEEDS_STLS = "-ERR USER not allowed until STLS has been issued.\r\n";
inline constexpr const char *ACCOUNT_LOCKED = "-ERR Account is temporarily locked because of abuse.\r\n";
// A name of 255 characters gives 4 + 255 + 17 = 276 bytes, which still fits vsend's 512-byte stack
// buffer.
inline constexpr const char *USER_KNOWN = "+OK %s is known here.\r\n";
inline constexpr const char *WHO_ARE_YOU = "-ERR Please tell me who you are first.\r\n";
// The wording covers a wrong name and a wrong password alike, so the client is not told which of
// the two failed.
inline constexpr const char *LOGIN_INVALID = "-ERR Username or password is invalid or incorrect.\r\n";
inline constexpr const char *LOGIN_TOO_MANY = "-ERR Too many login failures - try again later.\r\n";
inline constexpr const char *ALREADY_SECURED = "-ERR Already secured.\r\n";
// The client starts its handshake only after reading this line, so it has to leave unencrypted and
// must not stay in the output buffer when the negotiation begins.
inline constexpr const char *STLS_BEGIN = "+OK Begin SSL/TLS negotiation...\r\n";
inline constexpr const char *STLS_UNAVAILABLE = "-ERR SSL/TLS services unavailable.\r\n";
inline constexpr const char *MAILBOX_REFUSED = "-ERR Sorry - mailbox error (2).\r\n";
inline constexpr const char *MAILBOX_ERROR = "-ERR Sorry - mailbox error.\r\n";
// The message count comes first and the byte total second. Both are int, so swapped arguments
// would compile unnoticed, and a wider type must be converted before the call.
inline constexpr const char *WELCOME = "+OK Welcome! %d messages (%d bytes)\r\n";

// AUTH (RFC 5034) with PLAIN (RFC 4616).
inline constexpr const char *AUTH_MECHANISMS = "+OK List of SASL mechanisms follows\r\n";
inline constexpr const char *AUTH_MECHANISM_PLAIN = "PLAIN\r\n";
// The space after '+' belongs to the continuation syntax and has to stay, even with nothing
// following it.
inline constexpr const char *AUTH_CONTINUE = "+ \r\n"; // PLAIN's empty challenge
inline constexpr const char *AUTH_UNKNOWN_MECHANISM = "-ERR Unrecognized authentication mechanism.\r\n";
inline constexpr const char *AUTH_NEEDS_STLS = "-ERR AUTH not allowed until STLS has been issued.\r\n";
inline constexpr const char *AUTH_CANCELLED = "-ERR Authentication cancelled.\r\n";
inline constexpr const char *AUTH_BAD_BASE64 = "-ERR Invalid base64 in the authentication response.\r\n";
inline constexpr const char *AUTH_MALFORMED = "-ERR Invalid PLAIN authentication response.\r\n";
inline constexpr const char *AUTH_OTHER_USER = "-ERR Authorization as another user is not allowed.\r\n";
inline constexpr const char *AUTH_AFTER_LOGIN = "-ERR Already authenticated.\r\n";

// Transaction commands.
inline constexpr const char *STAT_REPLY = "+OK %d %d\r\n";      // message_count, message_bytes
// It has the same shape as STAT_REPLY, but the first number is a message's position, not a count.
// As a single-line answer it takes no LIST_END.
inline constexpr const char *LIST_ONE = "+OK %d %d\r\n";        // number, size
inline constexpr const char *UIDL_ONE = "+OK %d %s\r\n";        // number, unique ID (format_uid)
inline constexpr const char *NO_MESSAGES = "-ERR No messages.\r\n";
inline constexpr const char *NUMBER_REQUIRED = "-ERR Message number required\r\n";
// numbered_command_ready receives the text for an empty argument from its caller, which is how
// this wording and NUMBER_REQUIRED can exist side by side.
inline constexpr const char *TOP_NEEDS_NUMBER = "-ERR Need message number.\r\n";
inline constexpr const char *DELETED = "+OK Message deleted.\r\n";
inline constexpr const char *RSET_REPLY = "+OK %d messages, %d bytes\r\n";
inline constexpr const char *LAST_REPLY = "+OK %d\r\n";
inline constexpr const char *NOOP_REPLY = "+OK - thumbs now twiddling.\r\n";
inline constexpr const char *XTND_UNKNOWN = "-ERR Unimplemented XTND command\r\n";

// CAPA (the capability lines themselves are in session_capa.cpp).
inline constexpr const char *CAPA_HEAD = "+OK Capability list follows\r\n";
// This line and CAPA_SASL_PLAIN depend on plaintext_login_allowed, so CAPA does not advertise a
// login that would then be refused until STLS.
inline constexpr const char *CAPA_USER = "USER\r\n";
inline constexpr const char *CAPA_SASL_PLAIN = "SASL PLAIN\r\n";
// Adds the line end to a capability given without one: "TOP" becomes "TOP" CR LF. Passing the
// capability as an argument also keeps a '%' in it from being read as a format.
inline constexpr const char *CAPA_LINE = "%s\r\n";
// Ends a multi-line reply; without it the client keeps waiting for more lines. The line before
// must already have its CR LF, or the dot would not stand alone. HELP carries its own.
inline constexpr const char *LIST_END = ".\r\n";

} // namespace cp::texts
