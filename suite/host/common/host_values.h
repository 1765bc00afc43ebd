/* Host values: the base directory and its files, the server name, the scratch directory (the
 * module reaches them through host_value_services.h).
 * Set once by `serve` before the module is loaded; read-only afterwards.
 */
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Remembers the base directory (absolute) and this host's local directory
// (resolve_local_dir), tells baselib (pth_set_base, pth_set_local) and reads MYNAME from
// [GENERAL] of CORVANE.INI (else the host name). Creates nothing.
void values_set(const std::string &base_dir);
// Creates LOCAL/ and LOCAL/SCRATCH (mode 0700) when missing, as the process's own user:
// `serve` started as root calls it after the drop, so that no directory that CORVANE.INI
// names is made or handed over by root. False with `error` when a directory cannot be made.
[[nodiscard]] bool values_make_directories(std::string &error);
// values_set, then values_make_directories.
[[nodiscard]] bool values_init(const std::string &base_dir, std::string &error);

[[nodiscard]] const std::string &base_dir();
// BASE/name.
[[nodiscard]] std::string base_file(const std::string &name);
[[nodiscard]] const std::string &scratch_dir();
// MYNAME of [GENERAL], else the machine's host name (values_set).
[[nodiscard]] const std::string &server_name();
// What belongs to this host alone when several share the base directory: its control
// socket, pid file, scratch files and, named "local:..." in the settings, its logs.
[[nodiscard]] const std::string &local_dir();
// LOCAL/name.
[[nodiscard]] std::string local_file(const std::string &name);

// --local-dir DIR of the command line (remembered for resolve_local_dir).
void set_local_dir_option(const std::string &dir);
// This host's local directory: --local-dir, else $CORVANE_LOCAL_DIR, else [Host] Local_Dir
// of BASE/CORVANE.INI ("%h" stands for the machine's short host name, so that one shared
// file names a directory per host), else the base directory itself. Relative names are
// below the base directory. Absolute, without a trailing '/'.
[[nodiscard]] std::string resolve_local_dir(const std::string &base);

// The base directory from --base, else $CORVANE_BASE, else the current directory; absolute.
[[nodiscard]] std::string resolve_base(const std::string &option);

} // namespace host
