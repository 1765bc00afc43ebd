/* The HostInterface services the module calls for values and file names: GetHostValue,
 * ExpandPath and RunHostUtility, over the host values of host_values.h.
 */
#pragma once

#include <cstdint>

namespace host {

intptr_t hv_GetHostValue(int id);
int hv_ExpandPath(char *out, const char *in, int size);
int hv_RunHostUtility(int id, void *buffer, intptr_t arg);

// Where the module's help requests (HOST_UTILITY_HELP, with a topic) go: the web console sets
// it when it starts. Without one a request is accepted and dropped.
using HelpHandler = void (*)(int topic);
void set_help_handler(HelpHandler handler);

} // namespace host
