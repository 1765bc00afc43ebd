/* Shared internals of the host mail services: the base directory and small file helpers.
 * Not part of the host's interface; only the mail_*.cpp files include this.
 */
#pragma once

#include <string>

namespace host::mail_detail {

// The base directory given to mail_services_init (empty before).
const std::string &base_dir();

} // namespace host::mail_detail
