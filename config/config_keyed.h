/* The keyed configuration interface: the class handlers through which the host reads and
 * writes single settings by "Config.<KEYWORD>" and runs "Config.Save".
 *
 * Called on the host's thread. Results are the codes below.
 */
#pragma once

#include <cstdint>

namespace cp {

enum ConfigResult : int {
    CONFIG_DONE = 1,
    CONFIG_FILE_TRANSFERRED = 2,
    CONFIG_BAD_SIZE = -3,
    CONFIG_UNKNOWN_NAME = -9,
    CONFIG_UNKNOWN_COMMAND = -12,
    CONFIG_NO_FILE = -13,
    CONFIG_BUFFER_TOO_SMALL = -20,
    CONFIG_COPY_FAILED = -38,
    CONFIG_NOT_AVAILABLE = -44,
};

int config_get(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, void *buffer, uint64_t size_word);
int config_describe(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, void *answer280);
int config_set(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, const void *data,
               uint64_t size_word);
int config_command(intptr_t a, intptr_t b, intptr_t c, const char *command, intptr_t e1, intptr_t e2, intptr_t e3,
                   intptr_t e4, intptr_t e5, intptr_t e6);

} // namespace cp
