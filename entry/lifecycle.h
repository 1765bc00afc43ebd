/* The module's lifecycle behind the seven exported entry points: load, init, start-up, the
 * state word, configuration, the console dialog and shut-down.
 *
 * All run on the host's thread; none throws.
 */
#pragma once

#include <cstdint>

#include "platform/host_interface.h"

namespace cp {

int module_init(const HostInterface *host, ModuleInfo *info);
int module_startup(ModuleInfo *info);
uint32_t module_state_word(int set, uint32_t command);
int module_config();
uint64_t module_create_dialog();
int module_shutdown(int mode);

} // namespace cp
