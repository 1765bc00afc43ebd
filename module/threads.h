/* Starting the module's detached threads with a given stack size.
 *
 * The size a caller asks for (the `stack` setting, 40960 for the listener) is what the code
 * of others may use: an Event Daemon extension gets at least that much at every event. What
 * this implementation needs itself comes on top: the C library's thread control block and
 * static TLS, which glibc carves out of the requested size (measured once, at run time), and
 * the deepest path of the module's own code and of what it calls (a TLS handshake, the
 * host's password and header services, the Event Daemon's relay), measured in every build.
 */
#pragma once

#include <cstddef>

namespace cp {

// The smallest `stack` setting accepted: an extension may always use 16 KiB at an event.
constexpr size_t STACK_SETTING_MIN = 16384;
// The largest accepted: each session reserves its stack; beyond this a value is a typing error.
constexpr size_t STACK_SETTING_MAX = 16u << 20;

// True when `stack_bytes` is an acceptable `stack` setting.
[[nodiscard]] bool stack_setting_valid(long long stack_bytes);

// Starts `entry(arg)` as a detached thread with `stack_bytes` for others plus what the
// implementation needs (effective_stack_size). 0 on success, else the error number of the
// failure (the caller reports it; nothing is retried).
[[nodiscard]] int start_thread(void (*entry)(void *), void *arg, size_t stack_bytes);

// What a thread's stack needs besides `stack_bytes`: the measured thread control block and
// static TLS, plus the implementation's own deepest path. Constant for the process.
size_t implementation_stack_size();

// The stack size actually requested for `stack_bytes`: stack_bytes plus
// implementation_stack_size(), rounded up to whole pages.
size_t effective_stack_size(size_t stack_bytes);

} // namespace cp
