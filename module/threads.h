/* Starting the module's detached threads with a given stack size. */
#pragma once

#include <cstddef>

namespace cp {

// Starts `entry(arg)` as a detached thread with `stack_bytes` of stack (raised to the
// platform's minimum). Session code keeps large buffers in the session record, not on the
// stack: the default 32768 bytes hold a TLS handshake also under AddressSanitizer.
// False when the thread cannot be created.
[[nodiscard]] bool start_thread(void (*entry)(void *), void *arg, size_t stack_bytes);

// The stack size actually requested for `stack_bytes`.
size_t effective_stack_size(size_t stack_bytes);

} // namespace cp
