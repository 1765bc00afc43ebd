/* Saving the settings: the module's section of CORVANE.INI (through the host), CORVANEP.ACL
 * and the global POP3.PRO.
 */
#pragma once

#include <cstdio>

namespace cp {

// Writes everything back; a temporary file that cannot be created saves nothing. Each part
// that cannot be written is reported with its reason through the host's system log
// ("CorvaneP: cannot write '<path>' while saving the settings (<reason>)"), which the host
// relays to whoever asked for the save.
void save_settings();
// Formats string resource `id` with the arguments into `file`. False when the write fails.
bool write_resource_line(FILE *file, int id, ...);

} // namespace cp
