/* Loading ServerSettings from CORVANE.INI at _cpmi_init, with the connection control list and
 * the global profile.
 */
#pragma once

#include <cstdio>

namespace cp {

// 1 when loaded; 0 on a fatal error (no file, no GENERAL section), with its message printed
// on standard output.
int load_settings();
// Rewinds `file` and positions it after the header of `section` (case-insensitive); 1 found.
int find_section(FILE *file, const char *section);

} // namespace cp
