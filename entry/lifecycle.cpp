// The module's lifecycle: init, start-up, the state word, configuration, the console dialog
// and shut-down.
#include "entry/lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/settings.h"
#include "config/ui/config_ui.h"
#include "config/settings_load.h"
#include "config/settings_save.h"
#include "session/session_callbacks.h"
#include "listener/listener.h"
#include "entry/console.h"
#include "module/log.h"
#include "module/module_state.h"
#include "module/ready_threads.h"
#include "session/stop_wait.h"
#include "platform/module_exports.h"
#include "platform/wkui.h"
#include "resources/strings.h"

namespace cp {

// Returns 0 as soon as a required step fails, and the ready flag is then not set here. A TCP
// handle already obtained stays in the module state, where the unload function finds it.
int module_init(const HostInterface *host_table, ModuleInfo *info) {
    ModuleState &m = module();
    if (!host_table || !info)
        return 0;
    // The table is copied before anything else because later steps call the host through it.
    m.host = *host_table;
    // Undoes the stops made by module_shutdown, so that waits work again if the module is
    // initialised a second time in the same process.
    resume_waits();
    ready_threads_resume();

    m.tcp = tcp_startup_ex(0, 30, "CorvaneP POP3 Server");
    if (!m.tcp)
        return 0;
    // Runs after the TCP library has started, as the call below needs both its handle and the
    // loaded retention.
    if (!load_settings())
        return 0;
    // The retention has a default of its own: the library learns it also when no line sets it.
    (void)tcp_set_global(m.tcp, TCP_GLOBAL_LOG_DAYS, settings().session_log_days);
    fill_session_callbacks();

    // Every time the module writes is universal time.
    setenv("TZ", "UTC", 1);
    tzset();

    g_randomize();
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    load_string(100, info->long_name, sizeof info->long_name);
    load_string(2, info->short_name, sizeof info->short_name);
    if (m.host.GetHostValue)
        set_headctrl_font(m.host.GetHostValue(HOST_VALUE_FONT));
    info->flags |= MODULE_INFO_FLAG_READY;
    return 1;
}

// Without an info block the console is left out but the listener still starts. A listener that
// fails to start is logged, and the result is still 1.
int module_startup(ModuleInfo *info) {
    if (info) {
        create_console(*info);
        info->flags |= MODULE_INFO_FLAG_READY;
    }
    if (!start_listener_thread())
        system_message(SYSLOG_CONSOLE_ERROR, SYSLOG_LEVEL, "CorvaneP: unable to start the listener thread.");
    return 1;
}

uint32_t module_state_word(int set, uint32_t command) {
    ModuleState &m = module();
    // Built before any command bit is applied, so a set call returns the state it found: disabling
    // an enabled server returns the enabled bit, and the next query shows disabled.
    uint32_t word = (m.server_enabled ? CPMI_STATE_ENABLED : CPMI_STATE_DISABLED) |
                    (m.server_paused ? CPMI_STATE_PAUSED : CPMI_STATE_RUNNING) |
                    (m.active_sessions.load() == 0 ? CPMI_STATE_IDLE : 0);
    if (set == 0)
        return word;
    // The bits are applied in order, each to the result of the last. Enable with disable ends
    // disabled; enable with toggle also ends disabled.
    if (command & CPMI_STATE_ENABLED)
        m.server_enabled = 1;
    if (command & CPMI_STATE_DISABLED)
        m.server_enabled = 0;
    if (command & CPMI_STATE_TOGGLE_ENABLED)
        m.server_enabled = m.server_enabled ? 0 : 1;
    // Compares the old word with the new state, so only a real change from enabled to disabled
    // counts, not disabling a server that is already off.
    if ((word & CPMI_STATE_ENABLED) && !m.server_enabled)
        ++m.disables;
    if (command & CPMI_STATE_PAUSED)
        m.server_paused = 1;
    if (command & CPMI_STATE_RUNNING)
        m.server_paused = 0;
    if (command & CPMI_STATE_TOGGLE_PAUSED)
        m.server_paused = m.server_paused ? 0 : 1;

    const HostObjectInterface *objects = host_objects();
    if (objects && objects->ObjectCommand) {
        // The console gets 2 for running and 3 for paused, on each set call, even if the pause
        // state did not change.
        const int32_t value = (m.server_paused ? 1 : 0) + 2;
        objects->ObjectCommand(m.console, "SetPause", &value, sizeof value, 0, 0, 0);
    }
    return word;
}

int module_config() { return run_property_sheet(); }

uint64_t module_create_dialog() {
    const HostObjectInterface *objects = host_objects();
    if (objects && objects->ObjectCommand)
        objects->ObjectCommand(module().console, "CreateDisplay", nullptr, 0, 0, 0, 0);
    return module().console;
}

// Returns 1 whatever the mode. The TCP library's handle is kept here, as it is closed only when
// the library is unloaded.
int module_shutdown(int mode) {
    stop_waits(); // a session pausing before a failed login's answer goes on at once
    ready_threads_stop(); // session threads waiting for a client end now, and none waits again
    if (settings().save_on_shutdown)
        save_settings();
    if (mode == 0)
        tcp_after(1);
    return 1;
}

} // namespace cp
