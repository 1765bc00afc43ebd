/* Login aliases: a text file mapping login names to local user names.
 *
 * Security: the file is the administrator's, but a mapping is only a name: the host treats a
 * name with '/' or ".." as unknown. Lines are bounded at 255 characters.
 */
#pragma once

#include <string>

namespace cp {

// The alias file in effect: `popalias_file` when set ("base:" resolved), else "POPALIAS.COR"
// in the base directory. The reader and the keyed file transfers both use it, so that the
// console edits the file the logins read.
std::string alias_file_path();

// Replaces `name` in place by its mapping (cut to size-1 characters) when the alias file has
// one; otherwise leaves it unchanged. Takes module lock 2; reads the file afresh each time.
void resolve_login_alias(char *name, int size);

} // namespace cp
