/* Re-reading CORVANE.INI's [CorvaneP] section and the global POP3.PRO into the running
 * server (`corvane ctl reload`, SIGHUP). Every value the file gives that differs from the one
 * in force goes through the checked change of `ctl set` (host_setting_change.h): the host's
 * checks, then the module's keyed set with its own checks. A refused value leaves the old one
 * in force and is reported with the reason. What the settings table says a change needs
 * (Takes) is reported too: in effect now, in effect when the listeners reopen, or at a
 * restart.
 *
 * The values are read as the loader reads them at start-up: the last line of a keyword
 * counts, a number through the row's load rule (low 8 bits, sign widening), the global
 * profile as MARK READ from the section's Mark_Read line (default on) with POP3.PRO's lines
 * over it. A number whose line is gone goes back to its default; a text whose line is gone
 * cannot be unset through the keyed interface and waits for a restart.
 * The host's own [Host] Max_Sessions is re-read too (host_session_limit.h).
 * Runs on the host's thread.
 */
#pragma once

#include <string>
#include <vector>

namespace host {

struct ReloadReport {
    std::vector<std::string> applied;  // "Timeout 30 -> 45"
    std::vector<std::string> reopen;   // "Server_Port 110 -> 2110" (set; the listeners read it when they open)
    std::vector<std::string> restart;  // "Form3 101 -> 7" (read at start-up only)
    std::vector<std::string> refused;  // "Timeout -5: -5 is outside 1 to 86400 seconds; 30 stays in force"
    std::vector<std::string> warnings; // what an applied change leaves unserved
};

// Reads `ini` and `profile` and applies what differs.
[[nodiscard]] ReloadReport reload_settings(const std::string &ini, const std::string &profile);

// The report as console lines, each one complete ("Reload: Timeout 30 -> 45, in effect").
[[nodiscard]] std::vector<std::string> reload_report_lines(const ReloadReport &report);

// When a change that is not in effect at once will be (`ctl set` and a reload say it alike).
inline constexpr const char *kReopenAdvice =
    "in effect when the listeners open again (corvane ctl disable, then corvane ctl enable)";
inline constexpr const char *kRestartAdvice = "in effect after a restart";

} // namespace host
