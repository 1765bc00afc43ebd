// The module-wide state and its six locks.
#include "module/module_state.h"

#include "module/statistics.h"

namespace cp {

ModuleState &module() {
    // Built on first use, so the library constructor can call this whatever the order of static
    // initialisation.
    static ModuleState state;
    return state;
}

void create_module_locks() {
    ModuleState &m = module();
    if (m.locks_ready)
        return;
    // Indexed by ModuleLock, whose values start at 0: LOCK_SESSIONS (3) reports to
    // deadlock.cp4.log.
    static const char *const kReports[LOCK_COUNT] = {"deadlock.cp1.log", "deadlock.cp2.log", "deadlock.cp3.log",
                                                     "deadlock.cp4.log", "deadlock.cp5.log", "deadlock.cp6.log"};
    // A wait beyond 180000 ms, three minutes, is reported and then goes on.
    for (int i = 0; i < LOCK_COUNT; ++i)
        csx_InitializeCriticalSection(&m.locks[i], 180000, kReports[i], 0);
    m.locks_ready = true;
}

void stat_update(StatRow row, int value) {
    const ModuleState &m = module();
    if (m.host.UpdateStatistic && m.stats_panel)
        m.host.UpdateStatistic(m.stats_panel, row, value);
}

} // namespace cp
