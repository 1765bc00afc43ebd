/* Event Daemon: loads the configured extensions and relays each event to them in order.
 * An extension's answer is passed back unchanged; the module interprets it.
 */
#include "host_events.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "corvane/events.h"
#include "host_ini.h"
#include "host_module_loader.h"
#include "host_privileges.h"
#include "host_setting_table.h"

namespace host {
namespace {

struct Extension {
    SharedObject object;
    CorvaneEventFn function = nullptr;
};

std::vector<std::unique_ptr<Extension>> g_extensions; // fixed once serving starts

} // namespace

std::vector<std::string> events_configured(const std::string &ini_path) {
    std::vector<std::string> paths;
    for (auto &[key, value] : ini_section_values(ini_path, "EventDaemon"))
        if (host_key_is(key, host_key("EventDaemon", "Extension")) && !value.empty())
            paths.push_back(value);
    return paths;
}

bool events_load(const std::vector<std::string> &paths, std::string &error) {
    std::vector<std::unique_ptr<Extension>> loaded;
    for (const std::string &path : paths) {
        auto ext = std::make_unique<Extension>();
        std::string why;
        // Loaded as root, an extension's code runs with root's rights from its first
        // constructor: only root may have put it, and everything on its way, there. The
        // name checked is the one opened, so no link can be changed in between.
        std::string load = path;
        if (::geteuid() == 0) {
            char resolved[PATH_MAX];
            if (!::realpath(path.c_str(), resolved)) {
                error = "cannot load event extension " + path + ": " + std::strerror(errno);
                return false;
            }
            load = resolved;
            if (!controlled_only_by(load, 0, 0, why)) {
                error = "refusing to load event extension " + path + " as root: " + why +
                        " is not root's alone; install it where only root can change it, or name the "
                        "server's user in [Host] User";
                return false;
            }
        }
        if (!ext->object.open(load, why)) {
            error = "cannot load event extension " + path + ": " + why;
            return false;
        }
        ext->function = ext->object.function<CorvaneEventFn>(CORVANE_EVENT_FUNCTION);
        if (!ext->function) {
            error = "event extension " + path + " does not export " CORVANE_EVENT_FUNCTION;
            return false;
        }
        loaded.push_back(std::move(ext));
    }
    g_extensions = std::move(loaded);
    return true;
}

bool events_unheard() { return g_extensions.empty(); }

int ev_RaiseEvent(int event_class, int event, void *block, int flag) {
    for (const auto &ext : g_extensions) {
        int answer = ext->function(event_class, event, block, flag);
        if (answer != 0)
            return answer;
    }
    return 0;
}

} // namespace host
