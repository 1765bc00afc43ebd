/* Host values handed to the module: the base directory and its files, the server name, the
 * scratch directory; and the services that name files (ExpandPath, RunHostUtility).
 * Set once by `serve` before the module is loaded; read-only afterwards.
 */
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Remembers the base directory (absolute), tells baselib (pth_set_base), reads MYNAME from
// [GENERAL] of CORVANE.INI (else the host name) and creates BASE/SCRATCH (mode 0700).
// False with `error` when the scratch directory cannot be made.
[[nodiscard]] bool values_init(const std::string &base_dir, std::string &error);

[[nodiscard]] const std::string &base_dir();
// BASE/name.
[[nodiscard]] std::string base_file(const std::string &name);
[[nodiscard]] const std::string &scratch_dir();

// The base directory from --base, else $CORVANE_BASE, else the current directory; absolute.
[[nodiscard]] std::string resolve_base(const std::string &option);

// HostInterface services.
intptr_t hv_GetHostValue(int id);
int hv_ExpandPath(char *out, const char *in, int size);
int hv_RunHostUtility(int id, void *buffer, intptr_t arg);

} // namespace host
