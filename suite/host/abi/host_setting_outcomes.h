/* What became of the keyed sets of the module's configuration objects (a console page's
 * SetObjectValue and SetObjectInt): a record per set for the sheet's report, and why the
 * calling thread's last set was refused, for the page that asks (RunHostUtility
 * HOST_UTILITY_SET_REFUSAL). The sets themselves are made by the setter that `serve`
 * installs (the host's checks, runtime/host_setting_change.h), else by the class's handler.
 * Thread-safe.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/object_types.h"

namespace host {

// One keyed set of a configuration object, as the host saw it.
struct SettingOutcome {
    std::string name;     // "Config.server_port"
    std::string before;   // the value before, as text ("" for a file handed over)
    std::string after;    // the value as given (a number as the module reads it)
    std::string refusal;  // why it was not taken, "" when it was
    std::string warning;  // what it leaves unserved
    bool file = false;    // a file's contents handed over (transfer kind 13)
    bool changed = false; // taken, and the value differs from before (a file: handed over)
};

// Keeps `outcome` for the report and, for the calling thread, its refusal (or none).
void setting_outcome_record(SettingOutcome outcome);
// The outcomes recorded since the last call, oldest first; forgets them.
[[nodiscard]] std::vector<SettingOutcome> setting_outcomes_take();
// Why the calling thread's last recorded set was refused; "" when it was taken.
[[nodiscard]] std::string setting_last_refusal();

// How a configuration object's set is made: answers the keyed result code.
using ConfigSetter = int (*)(int class_id, cv_object object, const char *name, const void *data,
                             uint64_t size_word);
// Installs the setter (nullptr: the class's handler, unchecked and unrecorded).
void setting_install_setter(ConfigSetter setter);
[[nodiscard]] ConfigSetter setting_setter();

} // namespace host
