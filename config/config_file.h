/* File helpers of the configuration code: names in the base directory, whole-file reads, and
 * replacing a file by writing a complete copy under a temporary name and renaming it into
 * place (the utility library's file_replace).
 *
 * A failed write or close leaves the old file untouched and removes the temporary copy.
 */
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace cp {

// The full name of `name` in the base directory ("base:" + name).
std::string config_base_path(const char *name);

// The full name of a configuration file name: "base:NAME" and names without '/', '\' or
// ':' lie in the base directory; any other name is taken as it stands.
std::string config_resolve_path(const char *name);

// The file that a file-valued setting (logfile, popalias_file, ssl_certfile) names, as every
// user of the setting resolves it: "base:NAME" (prefix in any case) is NAME in the base
// directory, any other name stands as it is; null gives "".
std::string config_setting_path(const char *value);

// The whole of the file `path` into `out`; false (and `out` empty) when it cannot be read.
[[nodiscard]] bool config_read_file(const std::string &path, std::string &out);

// Writes `path` anew: `writer` fills the new text (false: abandon), which goes to a temporary
// file created exclusively beside `path` and is put in its place under the suite's
// durability rule (file_replace: synced, renamed, directory synced). The new file keeps the
// permission bits of the regular file it replaces (`new_mode` when there was none) and, when
// running as root, its owner and group. True when it is in place.
[[nodiscard]] bool config_replace_file(const std::string &path, const std::function<bool(FILE *)> &writer,
                                       unsigned new_mode = 0644);

// Copies the file `from` completely over `to` (through config_replace_file; a new `to` gets
// the permission bits of `from`, so a private key stays private). False when `from` cannot
// be read or the copy cannot be written; `to` is then unchanged.
[[nodiscard]] bool config_copy_file(const char *from, const char *to);

} // namespace cp
