/* A change of a module setting as the host makes it, for every path an administrator uses
 * (`ctl set`, the console's pages): checked first (host_setting_checks.h), then handed to the
 * module's keyed interface, then followed by what the host serves (a certificate set is loaded
 * at once, the listeners' description follows the TLS settings). The module's result codes
 * stay as they are; why a change was refused travels beside the code.
 * Runs on the host's thread (the module's keyed handlers are called from it).
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_setting_outcomes.h"
#include "platform/object_types.h"

namespace host {

// What the checks say of `value` for `name` ("Config.<key>", or the bare keyword): why it
// cannot be used ("" when it can), and in `warning` what it leaves unserved or soon unserved.
[[nodiscard]] std::string setting_change_refusal(const std::string &name, const std::string &value,
                                                 std::string &warning);

// Why the module refused `value` for `name` with `code` (< 1): the code read out, and for a
// text that does not fit its field the reason first ("is 130 characters long: the field holds
// at most 119 (-3)").
[[nodiscard]] std::string setting_code_refusal(const std::string &name, const std::string &value, int code);

// After the module took `value` for `name`: the certificate is loaded for handshakes and the
// listeners' description follows SSL_Mode and SSL_Certfile.
void setting_change_taken(const std::string &name, const std::string &value);

// One whole change as `ctl set` and a reload make it: the checks, the module's keyed set, the
// follow-up.
struct SettingChange {
    bool done = false;   // the module took the value
    int code = 0;        // the keyed interface's result code (0 when it was not asked)
    std::string reason;  // why not: "-5 is outside 1 to 86400 seconds"
    std::string error;   // the same for a reply: "Config.timeout: -5 is outside 1 to 86400 seconds; not set"
    std::string warning; // what the change leaves unserved or soon unserved
};
[[nodiscard]] SettingChange change_setting(const std::string &name, const std::string &value);

// The set of a configuration object of class `class_id` (a console page's SetObjectValue):
// checked, passed to the class's handler, followed as above, and recorded for the sheet's
// report (host_setting_outcomes.h). A value the checks refuse never reaches the module and
// answers -45. Data and size word as for SetObjectValue. `serve` installs it as the setter.
[[nodiscard]] int page_setting_set(int class_id, cv_object object, const char *name, const void *data,
                                   uint64_t size_word);

} // namespace host
