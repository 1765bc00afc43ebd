// Compiled with g++ -m32 -fsyntax-only: the binary records shared with the host and with
// Event Daemon extensions keep their 32-bit offsets and sizes (the headers assert them).
#include "corvane/events.h"
#include "platform/host_interface.h"
#include "platform/module_exports.h"
#include "platform/object_types.h"

static_assert(sizeof(void *) == 4, "compile this file with -m32");
