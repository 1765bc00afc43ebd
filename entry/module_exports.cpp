// The seven exported entry points: noexcept shims over the lifecycle, so that no exception
// ever crosses into the host. Library load creates the locks; unload stops the TCP library.
#include <cstdio>
#include <exception>

#include "entry/lifecycle.h"
#include "module/module_state.h"
#include "platform/module_exports.h"

// C linkage keeps the plain names by which the host looks the functions up, and default visibility
// exports them even in a build that hides symbols.
#define CPMI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// R comes from on_error alone and the body's result is converted to it. That is why the dialog
// call passes uint64_t{0}: a plain 0 would make R an int and cut the 64-bit handle.
template <typename F, typename R>
R guarded(F &&body, R on_error) noexcept {
    try {
        return body();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "CorvaneP: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "CorvaneP: internal error\n");
    }
    return on_error;
}

// Runs while the library is being loaded, so the locks exist before the host can call an entry
// point.
__attribute__((constructor)) void on_library_load() { cp::create_module_locks(); }

__attribute__((destructor)) void on_library_unload() {
    // The handle is null if init never ran or could not start the TCP library.
    if (cp::module().tcp)
        tcp_shutdown(cp::module().tcp);
}

} // namespace

CPMI_EXPORT int _cpmi_init(const char *, const HostInterface *host, ModuleInfo *info) noexcept {
    return guarded([&] { return cp::module_init(host, info); }, 0);
}

CPMI_EXPORT int _cpmi_startup(ModuleInfo *info) noexcept {
    // An exception here still answers 1, as module_startup does when the listener fails.
    return guarded([&] { return cp::module_startup(info); }, 1);
}

CPMI_EXPORT uint32_t _cpmi_state(int set, uint32_t command) noexcept {
    return guarded([&] { return cp::module_state_word(set, command); }, 0u);
}

CPMI_EXPORT int _cpmi_config() noexcept {
    return guarded([] { return cp::module_config(); }, 0);
}

CPMI_EXPORT int _cpmi_can_process() noexcept { return 0; }

CPMI_EXPORT uint64_t _cpmi_create_dialog() noexcept {
    return guarded([] { return cp::module_create_dialog(); }, uint64_t{0});
}

CPMI_EXPORT int _cpmi_shutdown(int mode) noexcept {
    return guarded([&] { return cp::module_shutdown(mode); }, 1);
}
