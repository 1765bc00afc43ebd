/* The keyed configuration interface: the four handlers of the "CORVANEP" object class
 * (entries 6, 7, 8 and 10 of its ClassDescriptor) through which the host reads and writes
 * single settings named "Config.<KEYWORD>", transfers whole files and asks for a save.
 *
 * All run on the host's thread and return a result code: 1 done, 2 a file was transferred in,
 * -3 size or transfer kind does not fit (also a text that CORVANE.INI could not hold whole), -9 unknown name, -12 unknown command, -13 no file to
 * transfer out, -20 buffer too small for an integer, -38 a file copy failed, -44 not
 * available, -45 a number outside the setting's range (the setting is left unchanged). The three leading arguments and the ignored ones belong to the host.
 */
#pragma once

#include <cstdint>

#include "platform/object_types.h"

namespace cp {

// Result codes of the handlers.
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
    CONFIG_OUT_OF_RANGE = -45,
};

// Entry 6: the value of `name` into `buffer`; the size word's low half is the buffer size,
// its high half the transfer kind (13: a copy of the setting's file, its name returned).
int config_get(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, void *buffer,
               uint64_t size_word) noexcept;
// Entry 7: clears the 280-byte answer and returns -9 (no name is described).
int config_describe(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, void *answer280) noexcept;
// Entry 8: sets `name` from `data`; the size word's low half is the data size (terminator of a
// text included), its high half the transfer kind (1: text, 13: a file to copy in).
int config_set(intptr_t a, intptr_t b, intptr_t c, const char *name, intptr_t e, const void *data,
               uint64_t size_word) noexcept;
// Entry 10: "Config.Save" (any case) saves the settings and returns 1; else -12.
int config_command(intptr_t a, intptr_t b, intptr_t c, const char *command, intptr_t e1, intptr_t e2,
                   intptr_t e3, intptr_t e4, intptr_t e5, intptr_t e6) noexcept;

} // namespace cp
