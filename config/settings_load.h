/* Loading ServerSettings from CORVANE.INI at _cpmi_init, with the connection control list and
 * the global profile.
 */
#pragma once

#include <cstdio>
#include <string_view>

namespace cp {

// 1 when loaded; 0 on a fatal error (no file, no GENERAL section), with its message printed
// on standard output.
int load_settings();
// Rewinds `file` and positions it after the header of `section` (case-insensitive; headers as
// the suite's ini_section_header defines them, the rule of the host's section rewrite); 1 found.
int find_section(FILE *file, const char *section);
// True when load_settings reads a text value back exactly as it is from the line the saver
// writes for it: at most 119 characters (the value field), no line end, no blank at either
// end (the separator's blanks are not part of a value). The keyed interface refuses any other
// text for a setting that is saved, so that a save and a restart never change or add one.
bool settings_value_loads_whole(std::string_view value);

} // namespace cp
