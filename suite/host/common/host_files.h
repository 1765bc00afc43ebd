/* File helpers of the host: exclusive creation of fresh temporary files and whole-file
 * reads. Replacing a file is replace_file (mail_owner.h, under the ownership model);
 * complete writes and whole-file locks are the utility library's (platform/baselib_files.h).
 */
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "mail_owner.h"
#include "platform/baselib_files.h"

namespace host {

// Creates a new file "<dir>/<prefix><unique><suffix>" with O_CREAT|O_EXCL (mode 0600),
// retrying on a name that exists. Returns the open descriptor (the caller closes it) and
// the name in `path`, or -1 with errno set.
[[nodiscard]] int create_exclusive_temp(const std::string &dir, std::string_view prefix, std::string_view suffix,
                                        std::string &path);

// Reads a whole file into `out`. False with `error` set when it cannot be read.
[[nodiscard]] bool read_file(const std::string &path, std::string &out, std::string &error);

} // namespace host
