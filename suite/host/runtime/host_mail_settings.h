/* The mail services' settings, read from CORVANE.INI by `serve` at start-up and by every
 * subcommand that opens a base directory. The queue's are the [Queue] section:
 *   Sendmail : /usr/sbin/sendmail   the MTA's sendmail interface for remote recipients
 *   Remote : Y                      N refuses messages with a remote recipient
 *   Retry : 300                     seconds before the first retry; doubled each time
 *   Retry_Max : 14400               the longest delay between attempts
 *   Lifetime : 432000               seconds a job may stay; then it returns to the sender
 *   Sendmail_Timeout : 300          a sendmail run taking longer is ended and retried
 * A process running as root (serve without [Host] User, queue flush in root's base directory)
 * runs the Sendmail only when root alone controls it and CORVANE.INI (root_may_run_sendmail).
 */
#pragma once

#include <string>

#include "mail_services.h"

namespace host {

// Reads the [Queue] section of CORVANE.INI into the queue's settings; false with `error` for
// a value that is not usable. `server_name` completes senders without a domain. Also sets the
// queue's sendmail gate: a process running as root runs the Sendmail only when
// root_may_run_sendmail allows it.
[[nodiscard]] bool load_queue_settings(const std::string &ini_path, const std::string &server_name, std::string &error);
// The same settings, only read (for `corvane config`).
[[nodiscard]] bool read_queue_settings(const std::string &ini_path, const std::string &server_name,
                                       QueueSettings &settings, std::string &error);
// The server's user for the ownership model (mail_owner.h): [Host] User and Group.
void configure_server_user(const std::string &ini_path);
// The login alias file for recipient lookups (mail_set_login_alias_file): [CorvaneP]
// POPAlias_File ("base:NAME" and a relative name are in the base directory), else none set.
void configure_login_aliases(const std::string &base, const std::string &ini_path);
// MYNAME of [GENERAL], else the machine's host name.
[[nodiscard]] std::string configured_server_name(const std::string &ini_path);

} // namespace host
