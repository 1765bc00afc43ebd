/* File helpers of the host: exclusive creation of fresh temporary files and the replacement
 * of a file by a complete new copy renamed over it.
 */
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace host {

// Creates a new file "<dir>/<prefix><unique><suffix>" with O_CREAT|O_EXCL (mode 0600),
// retrying on a name that exists. Returns the open descriptor (the caller closes it) and
// the name in `path`, or -1 with errno set.
[[nodiscard]] int create_exclusive_temp(const std::string &dir, std::string_view prefix, std::string_view suffix,
                                        std::string &path);

// Replaces `path` by `content`: a temporary file in the same directory is written completely
// (every write, the sync and the close checked), given the owner and mode of the file it
// replaces (`mode` for a new file; see mail/mail_owner.h), then renamed over `path`. Refused
// when the server's user could not read the result. On
// failure the old file is untouched, the temporary file removed, and `error` says why.
[[nodiscard]] bool replace_file(const std::string &path, std::string_view content, mode_t mode, std::string &error);

// Takes an exclusive OFD fcntl lock on the whole file open on `fd` (it holds between
// threads, processes and the machines of an NFS v4 or CephFS store), waiting for it with
// `wait`, else false at once when someone else holds it. Released when `fd` is closed.
[[nodiscard]] bool lock_whole_file(int fd, bool wait);

// Reads a whole file into `out`. False with `error` set when it cannot be read.
[[nodiscard]] bool read_file(const std::string &path, std::string &out, std::string &error);

} // namespace host
