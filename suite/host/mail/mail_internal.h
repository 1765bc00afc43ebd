/* Shared internals of the host mail services: the base directory, user records, bounded copies
 * and the file primitives (exclusive temporaries, atomic replacement, arrival-ordered names).
 * Not part of the host's interface; only the mail_*.cpp files include this.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail_owner.h"
#include "mail_services.h"
#include "mail_user_sources.h"
#include "platform/baselib_files.h"

namespace host::mail_detail {

// ---- Configuration (set once by mail_services_init, read by every thread) -----------------

// The absolute base directory given to mail_services_init; empty before it ran.
const std::string &base_dir();
// "<base>/MAIL", "<base>/QUEUE" and the user list "<base>/CORVANE.USR".
std::string mail_root();
std::string queue_root();
std::string users_file();
// This machine's host name (gethostname at mail_services_init); empty when unknown.
const std::string &machine_name();
// True when `domain` names this host (compared without regard to case).
bool is_local_domain(std::string_view domain);

// ---- Text -----------------------------------------------------------------------------------

// Copies `text` into out[size] as a NUL-terminated string of at most size-1 bytes, never
// cutting a UTF-8 sequence in half. Returns false when the text had to be cut (or size < 1).
bool copy_out(char *out, int size, std::string_view text);
bool iequals(std::string_view a, std::string_view b);
// A user name that names a directory below MAIL/ and a line of the user list: not empty,
// at most 127 bytes, not "." or "..", no '/', "..", ':', NUL or control characters.
bool safe_user_name(std::string_view name);

// ---- Users ----------------------------------------------------------------------------------

inline constexpr const char *kSchemeCrypt = "crypt"; // secret is a crypt(3) hash
inline constexpr const char *kSchemeApop = "apop";   // secret is the password itself

// Where a user was found ([Users] Sources): the user list, the directory or the system's
// accounts through PAM.
using UserSource = UserSourceKind;

struct UserRecord {
    std::string name;   // as stored (the lookup ignores case)
    std::string scheme; // kSchemeCrypt or kSchemeApop; empty for a directory or PAM user
    std::string secret; // a directory user's stored userPassword when Auth is compare
    UserSource source = UserSource::file;
    std::string mailbox;                // the maildrop's directory name below MAIL/; empty: `name`
    std::string dn;                     // a directory user's entry
    std::vector<std::string> addresses; // a directory user's mail addresses
};

// What the configured sources say about a name.
enum class UserAnswer { found, unknown, temporary };
// Asks the sources of [Users] Sources in order (mail_user_sources.h); the first that knows
// the name answers. temporary, with the reason in `error`, when a source that was asked
// before any answer could not be reached: a name is never called unknown then. `address`:
// the name is a recipient, which a directory also matches against its mail addresses.
UserAnswer lookup_user(std::string_view name, UserRecord &out, std::string &error, bool address = false);
// The password of a directory or PAM user that lookup_user found: right, wrong, or temporary
// when the source could not decide (`error` says why). Repeated successes are answered from
// the credentials cache for at most Cache_Seconds.
enum class PasswordAnswer { right, wrong, temporary };
PasswordAnswer source_password(const UserRecord &user, const std::string &password, std::string &error);
// A login that could not be decided because a source was unavailable: logged and counted,
// and the next mailbox grant asked for on this thread is refused (take_deferred_login), so
// that the session gets a temporary "mailbox" refusal rather than a password failure.
void defer_login(std::string_view name, const std::string &why);
// True once after defer_login on this thread; a new password check forgets it.
bool take_deferred_login();
void forget_deferred_login();

// One line of the user list: a user, or a line kept as it stands (comment, unknown form).
struct UserListLine {
    std::string raw;
    std::optional<UserRecord> user;
};
// Runs `edit` on the list under the writers' lock (a lock file beside the list, so that two
// administrators never lose each other's change) and, when it returns true, writes the list
// back atomically with mode 0600. `error` explains a false result.
bool edit_user_list(const std::function<bool(std::vector<UserListLine> &, std::string &)> &edit,
                    std::string &error);
// False, with the system's reason in `error`, when the user list exists but cannot be read
// (so that "no such user" is never said for a list that could not be looked at).
bool user_list_readable(std::string &error);
// Every user of the list, in file order. False (and `error`) when the list cannot be read.
bool read_user_list(std::vector<UserRecord> &out, std::string &error);

// The user of the list whose name equals `name` without regard to case (re-reads the list
// when the file changed). Unsafe names are never found. The user list only: every lookup
// that should follow [Users] Sources calls lookup_user.
std::optional<UserRecord> find_user(std::string_view name);
// The user's maildrop "<base>/MAIL/<mailbox, else stored name>", created when missing; empty
// on failure.
std::string user_maildrop(const UserRecord &user);
// The maildrop of the user named `name`; empty, with a one-line reason in `error`, when there
// is no such user or the maildrop cannot be opened. `record` receives the user when found.
std::string named_user_maildrop(const std::string &name, UserRecord &record, std::string &error);

// The "login = user" pairs of an alias file's text, in file order, read as the module's
// login alias lookup reads the file (mail_recipients.cpp).
std::vector<std::pair<std::string, std::string>> parse_alias_text(std::string_view text);

// ---- Files ----------------------------------------------------------------------------------

// Files and directories made here go to the server's user, and a replaced file keeps its
// owner and mode (mail_owner.h).
// Opens the regular file `path` with `flags` (O_CLOEXEC added), never through a symbolic
// link (O_NOFOLLOW: ELOOP) and never anything but a regular file (fstat: EINVAL; a FIFO
// does not block the open). Every file opened in the base directory, the maildrops and the
// queue is opened this way or created exclusively. -1 (errno).
int open_regular(const std::string &path, int flags);
// Opens `path` with `flags`, creating it with `mode` first when it does not exist; an
// existing one is opened as open_regular does. -1 (errno).
int open_or_create(const std::string &path, int flags, unsigned mode);
// Creates dir (one level) with `mode` when it does not exist. True when it exists afterwards.
bool ensure_directory(const std::string &dir, unsigned mode);
// Flushes the directory entry changes of dir to disk (best effort).
void sync_directory(const std::string &dir);
// Complete writes, whole-file locks and replacement by rename are the utility library's
// (platform/baselib_files.h); replace_file, with the ownership model, is in mail_owner.h.
using host::replace_file;
// Creates a new file "<dir>/<prefix><random hex>.TMP" with O_EXCL and `mode`. Returns the
// descriptor (>= 0) and sets path, or -1.
int create_temp_file(const std::string &dir, const char *prefix, unsigned mode, std::string &path);

// Gives a new entry of `dir` an upper-case 8.3 name "XXXXXXXX.<ext>" that sorts after every
// name handed out before in that directory (arrival order, also across processes and when
// the clock steps back). `place` is called with the candidate full path and returns 0 when it
// created the entry there, EEXIST to try the next name, or another errno to give up.
// Returns the file name (without directory), or empty on failure.
std::string place_sequenced(const std::string &dir, const char *ext,
                            const std::function<int(const std::string &path)> &place);

// ---- Delivery ---------------------------------------------------------------------------

// Reads up to `size` bytes into `buffer`: the count, 0 at the end, -1 on a read error.
using ByteReader = std::function<long(char *buffer, size_t size)>;
// Delivers what `read` yields to the user named `user` (see deliver_message for `envelope`
// and `failure`).
bool deliver_to_user(const std::string &user, const DeliverEnvelope &envelope, const ByteReader &read,
                     std::string &stored_name, std::string &error, DeliverFailure &failure);
// Stores `prefix` (header lines added by the host, CR LF ended) followed by the message that
// `read` yields into the maildrop `dir` (see deliver_message). On failure, `unusable_input`
// tells an empty message from a failure of the environment (every other cause).
bool deliver_into(const std::string &dir, std::string_view prefix, const ByteReader &read, std::string &stored_name,
                  std::string &error, bool &unusable_input);

} // namespace host::mail_detail
