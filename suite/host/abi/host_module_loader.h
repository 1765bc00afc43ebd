/* Loading shared objects: an RAII handle over dlopen/dlsym with typed symbol lookup, and the
 * module loader that resolves the seven _cpmi_* entry points or refuses the module.
 * A handle closes its object when destroyed; symbols taken from it die with it.
 */
#pragma once

#include <string>
#include <utility>

#include "platform/module_exports.h"

namespace host {

class SharedObject {
public:
    SharedObject() = default;
    ~SharedObject();
    SharedObject(SharedObject &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    SharedObject &operator=(SharedObject &&other) noexcept;
    SharedObject(const SharedObject &) = delete;
    SharedObject &operator=(const SharedObject &) = delete;

    // Opens `path` (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE: closing drops the handle but
    // never unmaps code that may still run). False with the loader's reason in `error`.
    [[nodiscard]] bool open(const std::string &path, std::string &error);
    [[nodiscard]] bool is_open() const { return handle_ != nullptr; }

    // The symbol `name` as a function pointer of type Fn; nullptr when it is not exported.
    template <typename Fn> [[nodiscard]] Fn function(const char *name) const {
        return reinterpret_cast<Fn>(raw_symbol(name));
    }

private:
    [[nodiscard]] void *raw_symbol(const char *name) const;
    void *handle_ = nullptr;
};

// The seven entry points of a loaded module. Valid while `object` stays open.
struct LoadedModule {
    SharedObject object;
    cpmi_init_fn init = nullptr;
    cpmi_startup_fn startup = nullptr;
    cpmi_state_fn state = nullptr;
    cpmi_config_fn config = nullptr;
    cpmi_can_process_fn can_process = nullptr;
    cpmi_create_dialog_fn create_dialog = nullptr;
    cpmi_shutdown_fn shutdown = nullptr;
};

// Opens the module at `path` and resolves all seven exports. A module that cannot be opened
// or lacks any export is refused: false, `out` untouched, and `error` names what is missing.
[[nodiscard]] bool load_module(const std::string &path, LoadedModule &out, std::string &error);

// The module beside the running program (/proc/self/exe), as in a build tree, else in
// ../lib/corvane/ as installed; "" if the program's path is unknown.
[[nodiscard]] std::string default_module_path();

} // namespace host
