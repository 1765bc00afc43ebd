// Registering the configuration class, the statistics panel and the main console.
#include "entry/console.h"

#include <cstdio>
#include <cstring>

#include "config/config_keyed.h"
#include "entry/admin_keyed.h"
#include "config/settings.h"
#include "module/log.h"
#include "module/module_state.h"
#include "module/statistics.h"
#include "resources/strings.h"

namespace cp {
namespace {

// Passes a default call on to the host's own class handler, under the class id that create_console
// stores once registration returns. Without an object interface or a default handler the answer is
// 0.
intptr_t class_default(intptr_t, intptr_t, intptr_t arg, intptr_t) {
    const HostObjectInterface *objects = host_objects();
    if (!objects || !objects->DefaultClassHandler)
        return 0;
    return objects->DefaultClassHandler(module().class_id, 1, arg);
}

intptr_t class_noop(intptr_t, intptr_t, intptr_t) { return 1; }

// The descriptor keeps handlers of different signatures in one array, so each is stored as a
// ClassHandler. The static_cast at each call in fill_descriptor matters: it makes the compiler
// check the function against its slot's type, which this reinterpret_cast would not.
template <typename F>
ClassHandler as_handler(F f) {
    return reinterpret_cast<ClassHandler>(f);
}

void fill_descriptor(ClassDescriptor &d) {
    // Zeroing first leaves the slots not assigned below null, and it ends both names, since
    // strncpy copies at most one byte less than each field holds.
    std::memset(&d, 0, sizeof d);
    d.magic = 0x80005;
    d.size = sizeof(ClassDescriptor);
    d.options = 0x80;
    std::strncpy(d.object_name, "CORVANEP", sizeof d.object_name - 1);
    std::strncpy(d.class_name, "CORVANEP", sizeof d.class_name - 1);
    d.handlers[0] = as_handler(static_cast<ClassDefaultFn>(class_default));
    d.handlers[1] = as_handler(static_cast<ClassNoopFn>(class_noop));
    d.handlers[6] = as_handler(static_cast<ConfigGetFn>(admin_get)); // abuse lists, then settings
    d.handlers[7] = as_handler(static_cast<ConfigDescribeFn>(config_describe));
    d.handlers[8] = as_handler(static_cast<ConfigSetFn>(config_set));
    d.handlers[10] = as_handler(static_cast<ConfigCommandFn>(admin_command));
}

// One value to set on the console. The data is only pointed to, so it must outlive the loop in
// create_console; for strings the size counts the final NUL, so "Ready" has 6.
struct ConsoleProperty {
    const char *name;
    const void *data;
    uint64_t size;
};

} // namespace

// Returns 1 on every path: a missing object interface or a failed console does not stop start-up.
int create_console(ModuleInfo &info) {
    ModuleState &m = module();
    const HostObjectInterface *objects = host_objects();
    if (!objects)
        return 1;

    ClassDescriptor descriptor;
    fill_descriptor(descriptor);
    if (objects->RegisterObjectClass)
        m.class_id = objects->RegisterObjectClass(&descriptor);

    if (host().CreateStatisticsPanel)
        m.stats_panel = host().CreateStatisticsPanel(info.long_name);
    // The row number is also the number of its label string. Row 2006 gets kind 0, row 2007 kind 2
    // and the rest kind 1.
    for (int id = 2000; id <= STAT_LAST; ++id) {
        char label[127];
        load_string(id, label, sizeof label);
        const int kind = id == 2006 ? 0 : (id == 2007 ? 2 : 1);
        if (host().AddStatistic && m.stats_panel)
            host().AddStatistic(m.stats_panel, label, id, 0, 4, kind);
    }

    // Only an answer of exactly 1 counts as created. On failure the handle is reset to 0, which
    // module_create_dialog then returns, and the properties below are skipped.
    if (!objects->CreateObject || objects->CreateObject("CCONSOLE", "CCONSOLE", &m.console, 0) != 1) {
        m.console = 0;
        if (host().LogSystemMessage)
            host().LogSystemMessage(SYSLOG_CONSOLE_ERROR, SYSLOG_LEVEL, "CorvaneP: unable to create console window.");
        return 1;
    }

    char title[128];
    load_string(1, title, sizeof title);
    static const char kOwner[] = "CorvaneP";
    static const char kStatus[] = "Ready";
    const int32_t console_type = 3, console_flags = 106;
    const ConsoleProperty properties[] = {
        {"Title", title, std::strlen(title) + 1},
        {"Owner", kOwner, sizeof kOwner},
        {"Status", kStatus, sizeof kStatus},
        {"ConsoleType", &console_type, 4},
        {"ConsoleFlags", &console_flags, 4},
    };
    cv_object props = 0;
    if (objects->OpenObjectProperties && objects->OpenObjectProperties(m.console, &props)) {
        for (const auto &p : properties)
            objects->SetObjectValue(props, p.name, 0, p.data, p.size);
        objects->CloseObjectProperties(m.console, props);
    }
    // For the host's monitoring: how many sessions the listener admits at once.
    char limit[16];
    // The limit is sent as text with its NUL, so 250 goes out as 4 bytes. The longest int takes 12
    // bytes and fits.
    std::snprintf(limit, sizeof limit, "%d", static_cast<int>(settings_session_limit()));
    objects->SetObjectValue(m.console, "SessionLimit", 0, limit, std::strlen(limit) + 1);
    return 1;
}

} // namespace cp
