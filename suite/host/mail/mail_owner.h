/* One ownership model for every file the host's tools create or replace in a base directory.
 * The server's user is the owner of the base directory (`corvane init --owner USER` sets it).
 * A replaced file keeps the owner, group and mode of the file it replaces; a new file or
 * directory goes to the server's user and group (giving a file away needs root; as anyone
 * else the creator stays the owner). Whatever the result, a file the server's user could not
 * read is refused, with a message that says so, before it replaces anything.
 */
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace host {

// A user account as the permission bits see it.
struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // the primary group and every supplementary one
    std::string name;          // "uid N" when the account has no name
};

// Names the server's user (and group; empty: the user's primary group) for server_account;
// an empty `user` goes back to the owner of the base directory. Before threads start.
void set_server_user(const std::string &user, const std::string &group);

// The server's account: the user set_server_user named, else the owner of `base`, with its
// primary and supplementary groups from the user database (the directory's group alone when
// the owner has no entry). False with `error` when `base` cannot be examined or the named
// user does not exist.
bool server_account(const std::string &base, Account &out, std::string &error);

// The user name of `uid`, or "uid N" when it has none.
std::string account_name(uid_t uid);

// True when `who` has every permission of `want` (an OR of 4 read, 2 write, 1 search) on an
// entry of `uid`:`gid` with `mode`; root has all. Only the entry's own bits count.
bool can_access(const Account &who, uid_t uid, gid_t gid, mode_t mode, unsigned want);
// can_access for reading; the directories on the way are the caller's concern.
bool can_read(const Account &who, uid_t uid, gid_t gid, mode_t mode);

// Gives the newly created `fd` (a file or a directory, at `path`) to the server's user and
// group (server_account of `base`; `base` empty: of the directory of `path`); done only when
// running as root, a no-op otherwise. Best effort.
void adopt_server_owner(int fd, const std::string &path, const std::string &base);

// For the open temporary file `fd` that is about to be renamed over `path`: gives it the
// owner, group and mode of the present `path` (or, for a new file or a symbolic link there,
// the server's user and group with `new_mode`), then checks that the server's user (the owner of `base`; `base`
// empty: the directory of `path`) can read it. False with a clear `error` when it could not,
// or the owner or mode cannot be set; the caller then removes the temporary file.
bool settle_replacement(int fd, const std::string &path, mode_t new_mode, const std::string &base, std::string &error);

// Replaces `path` by exactly `content`, the host's one way of doing so: a temporary file
// beside it ("REP<hex>.TMP") settled as above (the base directory's server user), written
// completely, then put in place under the suite's durability rule (synced, renamed,
// directory synced: file_put_in_place). On failure the old file is untouched, the temporary
// file gone, and `error` says why.
[[nodiscard]] bool replace_file(const std::string &path, std::string_view content, mode_t new_mode,
                                std::string &error);

// The same check for a file created in place (a delivered message): false with `error` when
// the server's user could not read the open file `fd` at `path` (its own bits; directories
// the server cannot enter are `corvane check`'s to report).
bool check_server_can_read(int fd, const std::string &path, const std::string &base, std::string &error);

} // namespace host
