/* The host's mail services: users and passwords, maildrops and their locks, local delivery,
 * the mail queue, and the header and date helpers. Built as the static library host_mail,
 * which the host program links; the hs_* functions have exactly the signatures of their
 * HostInterface slots (platform/host_interface.h) and are placed into the table by the host.
 * Every hs_* function may be called from any thread at once, never throws, takes NULL and
 * any bytes without harm, and writes no more than the buffer sizes stated here.
 *
 * Base-directory layout: MAIL/<user>/ maildrops, QUEUE/ jobs, the user list CORVANE.USR
 * (mode 0600, one "name:scheme:secret" line per user) and its writers' lock CORVANE.ULK.
 * In a maildrop: *.CNM messages, CORVANE.LCK (the session lock), CORVANE.SEQ (the last name
 * handed out) and, briefly, *.TMP files being delivered.
 * Security: a user name that is empty, longer than 127 bytes, "." or holds '/', "..", ':',
 * NUL or control characters is an unknown user.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Once, before any thread starts: remembers the base directory (made absolute) and
// initialises GMime. Every other function fails cleanly before it ran.
void mail_services_init(const char *base_dir);
// Names besides "localhost" and the machine's host name under which user@name is a local
// user (the host's MYNAME, for instance). Before threads start, after mail_services_init.
void mail_set_local_domains(const std::vector<std::string> &domains);

// How many memory-hard password hashes may run at once (at least 1; default 1): the bound
// on the memory that password checks hold, whatever the number of logins. Any time.
void mail_set_password_hash_limit(int limit);

// ---- HostInterface entries ----------------------------------------------------------------

// buffer[256] receives "<base>/MAIL/<name as stored>", created when missing. 1, or 0 (buffer
// empty) for an unknown user or a directory that cannot be made.
int hs_GetUserMailDirectory(char *buffer, const char *user, int reserved) noexcept;
// Mode 1: 1 when `text` is the user's password, else 0. Mode 2: `text` is a 96-byte buffer
// that receives the stored password; 1 when the user has a recoverable (APOP) password, 0
// (text emptied) for an unknown user or a hashed password. Other modes: 0.
int hs_VerifyUserPassword(const char *user, int reserved, char *text, int mode) noexcept;
// 1 when `name` ("user", or "user@domain" with a local domain) is a local user: local_name
// [128] gets the name as stored, info[128] a short description (either may be NULL). Else 0.
int hs_LookupLocalUser(const char *name, char *local_name, char *info) noexcept;
// Grants the user's maildrop to one holder at a time, in this process and between processes;
// never blocks. 1 with *handle set; 0 with *handle NULL when the user is unknown or the
// maildrop is held. The handle is released by hs_CloseMailbox (and by the process's end).
int hs_OpenMailbox(const char *user, int reserved, void **handle) noexcept;
// Releases a handle from hs_OpenMailbox and sets *handle to NULL; NULL handles are ignored.
void hs_CloseMailbox(void **handle) noexcept;
// out[size] gets the bare address (local@domain) of the first mailbox in the header value
// `in` (members of a group count); out may be in. 1 when found, else 0 with out empty (also
// when the address does not fit in size - 1 characters: an address is never cut).
int hs_ExtractAddress(char *out, const char *in, int size) noexcept;
// Copies the list item that starts at or after `pos` (0 to begin) into out[1024], without
// surrounding blanks, and returns the position after it; out empty when the list is
// exhausted. Items end at ',' or ';' outside quotes, comments and angle brackets; a group's
// "name:" is dropped, so groups give their members; empty items are skipped. An item of 1024
// characters or more is given as its bare address, or skipped when that does not fit either.
int hs_NextListAddress(char *out, const char *list, int pos) noexcept;
// out[size] gets the display name (encoded-words decoded, UTF-8) of the first mailbox in `in`,
// or its address when it has no name; out may be in. 1 when found, else 0 with out empty.
int hs_ExtractAddressName(char *out, const char *in, int size) noexcept;
// out[size] gets `in` with its RFC 2047 encoded-words decoded (UTF-8; other 8-bit text is
// read in the usual fallback charsets); out may be in. Cut at a character boundary. 1 ok.
int hs_DecodeHeaderWords(char *out, int size, const char *in, int reserved) noexcept;
// A new job from `sender` (the session's user name; control characters refused) with its
// text file created in QUEUE/; NULL when the queue refuses.
void *hs_OpenQueueJob(int reserved, const char *sender, int reserved2) noexcept;
// Adds an envelope recipient (a bare address; none with blanks or control characters). A
// repeated address is added once. 1 ok, 0 refused.
int hs_AddJobRecipient(void *job, const char *address) noexcept;
// Appends `text` to the job's message as it stands (the caller writes the line ends). 1 ok,
// 0 when the text cannot be stored (the job then cannot be committed).
int hs_WriteJobText(void *job, const char *text) noexcept;
// Commits the job: QUEUE/<ID>.MSG and QUEUE/<ID>.JOB. Local recipients are delivered into
// their maildrops at once; the job stays queued for the others. 1 committed; 0 when the text
// was not stored completely or the job has no recipient (nothing is queued then). Call once.
int hs_CloseQueueJob(void *job) noexcept;
// Releases the job handle (after hs_CloseQueueJob, or to abandon the job and its text).
void hs_DisposeQueueJob(void *job) noexcept;
// buffer[size] gets "Date: " and the current universal time in RFC 5322 form,
// e.g. "Date: Tue, 22 Dec 2026 16:00:00 +0000". 1, or 0 (buffer empty) when size < 38.
int hs_MakeDateHeader(char *buffer, int size) noexcept;
// Parses an RFC 5322 date (also obsolete forms: two-digit years, zone names, no weekday,
// no seconds, no time) into the 8-byte HostDate at `date`. The fields hold the date as
// written; `zone` is the written offset in 30-minute units, negated (+0100 gives -2), so
// that the fields moved by zone*30 minutes are universal time. An offset that is not whole
// half hours is rounded toward zero in `zone` and the fields are moved by the rest. 1 ok;
// 0 when the text is not a date (the record is then all zero).
int hs_ParseDateText(const char *text, void *date, int reserved) noexcept;
// Moves the HostDate's date and time by `minutes` (the weekday follows; two-digit years
// below 80 are read as 20xx) and takes the whole half hours moved out of `zone`, so that
// AdjustDate(date, zone*30) leaves universal time with zone 0. A record that holds no
// valid date is left as it is.
void hs_AdjustDate(void *date, int minutes) noexcept;

// How the password checks of hashed passwords were answered since the process started:
// from the credentials cache (hits) or by the full hash (misses). Lock-free.
struct CredentialCacheCounts {
    uint64_t hits = 0, misses = 0;
};
[[nodiscard]] CredentialCacheCounts mail_credential_cache_counts();

// ---- The queue's outbound side -------------------------------------------------------------
// Recipients that are not local users are handed to the local MTA through the sendmail
// interface ("sendmail -i -f SENDER -- RCPT..."), retried with a doubling delay while that
// fails, and returned to the sender as a delivery status notification when they fail for
// good or outlive `lifetime_seconds`. Every step goes to the queue's log.
struct QueueSettings {
    std::string sendmail = "/usr/sbin/sendmail";
    bool remote = true;                 // false: a message with a remote recipient is refused
    int retry_seconds = 300;            // the first delay after a failed attempt
    int retry_max_seconds = 4 * 3600;   // the longest delay
    int lifetime_seconds = 5 * 86400;   // how long a job may stay queued
    int sendmail_timeout_seconds = 300; // a sendmail run taking longer is ended and retried
    std::string domain;                 // appended to a sender without '@' (the server's name)
};
// Before threads start (or between runs).
void queue_configure(const QueueSettings &settings);
// Where the queue learns the address of the client whose session opens a job on the calling
// thread, for the trace line of every copy ("Received: from [ADDR] (authenticated user
// USER) by SERVER (Corvane) with POP3-XMIT id ID; DATE"). Unset or empty: no address named.
// Before threads start.
void queue_set_client_lookup(std::function<std::string()> lookup);
// Who decides, before each hand-off, whether this process may execute the configured Sendmail
// (`program`): true with `run`, the name to execute; false with `why`. Refused, the remote
// recipients wait in the queue (no attempt is counted and the job's lifetime does not end
// it), `why` goes to the log once, and the job shows it as its last failure. Unset: every
// program runs as named. Before threads start.
void queue_set_sendmail_gate(std::function<bool(const std::string &program, std::string &run, std::string &why)> gate);
// Where the queue's log lines go (standard error when unset); `problem` marks a failed
// attempt, a refusal or a return to the sender. Before threads start.
void queue_set_log(std::function<void(const std::string &line, bool problem)> log);

struct QueueEntry {
    std::string id, sender;
    std::vector<std::string> recipients;
    int64_t created = 0, next_attempt = 0, size = 0;
    int attempts = 0;
    std::string last_error;
};
// The queued jobs in arrival order.
bool queue_list(std::vector<QueueEntry> &out, std::string &error);
// One job and its message text.
bool queue_show(const std::string &id, QueueEntry &entry, std::string &text, std::string &error);
// Removes a job (waiting for an attempt on it to end); nothing is returned to the sender.
bool queue_delete(const std::string &id, std::string &error);
// One attempt for every job that is due (`force`: every job). Jobs another process is
// working on are skipped. Returns the number of jobs attempted. Blocks while sendmail runs.
int queue_run(bool force);
// Starts the thread that runs due jobs for the life of the process, at once after each
// commit and every second otherwise.
void queue_runner_start();

// ---- Administration (the `corvane user` and `corvane deliver` subcommands) ---------------
struct UserInfo {
    std::string name;
    bool apop = false; // password stored recoverably for APOP
};
// Each returns true on success; on failure `error` holds a one-line reason for stderr (never
// the password). users_add also creates the user's maildrop; users_del keeps the maildrop
// and its mail. Passwords are hashed with crypt(3) (the library's preferred method) unless
// `apop` asks for a recoverable one (at most 95 characters, no line breaks). An empty
// password is refused.
bool users_add(const std::string &name, const std::string &password, bool apop, std::string &error);
// Whether `name` can be a new user: a safe directory name that is also the local part of a
// mail address without quoting (letters, digits, the signs RFC 5322 allows but '/', and dots
// between them). Users already listed keep working whatever their names. False with the
// reason in `error`.
bool new_user_name_usable(const std::string &name, std::string &error);
bool users_passwd(const std::string &name, const std::string &password, bool apop, std::string &error);
bool users_del(const std::string &name, std::string &error);
bool users_list(std::vector<UserInfo> &out, std::string &error);
// The user of that name, matched without regard to case as logins are; false with "no such
// user: NAME" (or the list's own error) when there is none.
bool users_lookup(const std::string &name, UserInfo &out, std::string &error);
// The login alias file that recipient_lookup reads ("POPALIAS.COR" in the base directory
// when empty, the default). Any time; the next lookup reads the file named.
void mail_set_login_alias_file(const std::string &path);
// Where mail for the login name `name` goes: a login alias's user (the alias file as the
// module's logins read it: first match, no chaining), else the user of that name, matched
// without regard to case. found: `user` gets the user's name as stored. unknown: neither
// (`error` "no such user: NAME"). temporary: the user list or the alias file exists but
// cannot be read (`error` says why); nothing is known about the name. Re-reads both files
// when they changed; any thread.
enum class RecipientAnswer { found, unknown, temporary };
RecipientAnswer recipient_lookup(std::string_view name, std::string &user, std::string &error);
// Writes the message (any line ends: CR LF, LF or CR; stored with CR LF, a last line without
// one completed) into the user's maildrop under a fresh upper-case 8.3 name that sorts in
// arrival order; `stored_name` gets that name. An empty message is refused.
bool deliver_message(const std::string &user, FILE *in, std::string &stored_name, std::string &error);
bool deliver_text(const std::string &user, const std::string &text, std::string &stored_name, std::string &error);

// Why a delivery failed, in the terms a mail transfer agent acts on: an unknown user is
// returned to the sender, a temporary failure (permissions, I/O, a lock, a full disk, an
// unreadable user list) is tried again later, unusable input is returned.
enum class DeliverFailure { none, unknown_user, temporary, unusable_input };
// What an MTA knows of the message's envelope. Each value that is set becomes a header line at
// the top of the stored message: "Return-Path: <sender>" (empty or "<>": the null sender of
// a bounce; a sender given in angle brackets loses them), then "Delivered-To: recipient".
// Control characters, and an angle bracket left inside the sender, are unusable input.
struct DeliverEnvelope {
    std::optional<std::string> sender;
    std::optional<std::string> recipient;
};
// deliver_message for a delivery agent: `failure` says what kind of failure `error` is.
// `user` is a login name: a login alias delivers to its user (recipient_lookup).
bool deliver_message(const std::string &user, FILE *in, const DeliverEnvelope &envelope, std::string &stored_name,
                     std::string &error, DeliverFailure &failure);
// Fills the demo user's maildrop with sample messages (see `corvane init --demo`): plain,
// dot-stuffing cases, a large one, multipart/alternative HTML, encoded-words, and one naming
// an attached file SAMPLE.TXT (written too).
bool demo_populate(const std::string &user, std::string &error);
// Creates the user list file (0600, empty) and MAIL/ and QUEUE/ in a base directory; an
// existing list is kept.
bool mail_layout_init(const std::string &base_dir, std::string &error);

} // namespace host
