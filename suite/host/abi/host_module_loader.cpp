/* The module loader: opens a shared object, resolves the seven _cpmi_* exports by name and
 * refuses a module that lacks any of them, before any of its code is called.
 */
#include "host_module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace host {

SharedObject::~SharedObject() {
    if (handle_)
        dlclose(handle_);
}

SharedObject &SharedObject::operator=(SharedObject &&other) noexcept {
    if (this != &other) {
        if (handle_)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool SharedObject::open(const std::string &path, std::string &error) {
    // RTLD_NODELETE: a module's code may leave threads and static state behind (its locks,
    // a started TCP library), even after a failed init; its object is never unmapped.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) {
        const char *why = dlerror();
        error = why ? why : ("cannot open " + path);
        return false;
    }
    if (handle_)
        dlclose(handle_);
    handle_ = h;
    return true;
}

void *SharedObject::raw_symbol(const char *name) const {
    if (!handle_)
        return nullptr;
    return dlsym(handle_, name);
}

namespace {

template <typename Fn> bool resolve(const SharedObject &object, const char *name, Fn &slot, std::string &missing) {
    slot = object.function<Fn>(name);
    if (slot)
        return true;
    missing += missing.empty() ? name : std::string(", ") + name;
    return false;
}

} // namespace

bool load_module(const std::string &path, LoadedModule &out, std::string &error) {
    LoadedModule module;
    std::string why;
    if (!module.object.open(path, why)) {
        error = "cannot load module " + path + ": " + why;
        return false;
    }
    std::string missing;
    bool ok = resolve(module.object, "_cpmi_init", module.init, missing);
    ok &= resolve(module.object, "_cpmi_startup", module.startup, missing);
    ok &= resolve(module.object, "_cpmi_state", module.state, missing);
    ok &= resolve(module.object, "_cpmi_config", module.config, missing);
    ok &= resolve(module.object, "_cpmi_can_process", module.can_process, missing);
    ok &= resolve(module.object, "_cpmi_create_dialog", module.create_dialog, missing);
    ok &= resolve(module.object, "_cpmi_shutdown", module.shutdown, missing);
    if (!ok) {
        error = "module " + path + " is not a Corvane module: missing export(s) " + missing;
        return false;
    }
    out = std::move(module);
    return true;
}

std::string default_module_path() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string exe(buffer, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return {};
    // Beside the program in a build tree; in <prefix>/lib/corvane once installed.
    std::string dir = exe.substr(0, slash + 1);
    for (const char *candidate : {"libcorvanep.so", "../lib/corvane/libcorvanep.so"}) {
        std::string path = dir + candidate;
        if (::access(path.c_str(), F_OK) == 0)
            return path;
    }
    return dir + "libcorvanep.so";
}

} // namespace host
