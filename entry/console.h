/* The module's presence in the host's interface: its configuration object class, the
 * statistics panel with rows 2000 to 2015, and the main console.
 */
#pragma once

#include "platform/object_types.h"

namespace cp {

// Registers the class, creates the panel and the console (start-up, host's thread). 1.
int create_console(ModuleInfo &info);
} // namespace cp
