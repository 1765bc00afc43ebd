/* Saving the settings: the module's section of CORVANE.INI (through the host), CORVANEP.ACL
 * and the global POP3.PRO.
 */
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cp {

// Writes everything back; a temporary file that cannot be created saves nothing. Each part
// that cannot be written is reported with its reason through the host's system log
// ("CorvaneP: cannot write '<path>' while saving the settings (<reason>)"), which the host
// relays to whoever asked for the save.
void save_settings();
// The section's new lines: `current` (the section's lines now in CORVANE.INI) with each
// keyword line of `written` (the lines the save writes) put where that keyword's line stands,
// new ones at the end; comments, blank lines and keywords the save does not write stay,
// except the lines of the keywords in `changed` (set since the last save; in capitals) that
// the save does not write: their settings went back to what an absent line means.
[[nodiscard]] std::string section_text_over(std::string_view current, std::string_view written,
                                            const std::vector<std::string> &changed = {});
// Takes the save baselines (save_baseline.h) of the section, POP3.PRO and, when the list was
// read from it, CORVANEP.ACL: what the files hold now and what the server holds. Called when
// the settings were loaded.
void settings_baselines_take(bool acl_from_file);
// Takes CORVANEP.ACL's baseline alone: the list was just read from the file.
void acl_baseline_take();
// Where the server holds what a file holds now, the baselines say that they agree (after
// every keyed set).
void settings_baselines_resync();
// Notes that the setting of `keyword` was set (by the keyed interface) since the last save.
void settings_changed(const char *keyword);
// Formats string resource `id` with the arguments into `file`. False when the write fails.
bool write_resource_line(FILE *file, int id, ...);

} // namespace cp
