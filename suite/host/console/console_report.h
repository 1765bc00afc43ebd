/* What the console tells the administrator about a configuration sheet: the outcomes of the
 * pages' sets (host_setting_outcomes.h), collected form by form, shown as a banner above the
 * sheet while a value is refused and on the status page once the sheet has closed: what
 * changed, each setting from its first value to its last, whether that is in effect now or
 * needs Disable and Enable or a restart (the settings table's column), the warnings, and what
 * the last form refused.
 * Not thread-safe: the console keeps it under its sheet lock.
 */
#pragma once

#include <string>
#include <vector>

#include "host_setting_outcomes.h"

namespace host {

// The lines of a report: "Changed: timeout from '600' to '300' (in effect now)", "Warning:
// ...", "Refused: server_port 'abc': 'abc' is not a number (read as 0)". Empty when nothing
// changed and nothing was refused.
[[nodiscard]] std::vector<std::string> sheet_report_lines(const std::vector<SettingOutcome> &taken,
                                                          const std::vector<SettingOutcome> &refused);

class SheetReport {
public:
    // A sheet opens: nothing is known of it yet (outcomes left from before are dropped).
    void begin();
    // A form of the sheet was acted on: its outcomes join the report; what it refused
    // replaces what the form before refused.
    void after_form();
    // True while the last form refused a value.
    [[nodiscard]] bool refusing() const { return !refused_.empty(); }
    // The banner's HTML: `heading`, then the report's lines, or `nothing` when there are
    // none. Every text escaped.
    [[nodiscard]] std::string banner(const std::string &heading, const std::string &nothing) const;

private:
    std::vector<SettingOutcome> taken_;
    std::vector<SettingOutcome> refused_;
};

} // namespace host
