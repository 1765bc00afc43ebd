/* Saving the settings: the module's section of CORVANE.INI (through the host), CORVANEP.ACL
 * and the global POP3.PRO.
 */
#pragma once

#include <cstdio>

namespace cp {

// Writes everything back; a temporary file that cannot be created saves nothing.
void save_settings();
// Formats string resource `id` with the arguments into `file`. False when the write fails.
bool write_resource_line(FILE *file, int id, ...);

} // namespace cp
