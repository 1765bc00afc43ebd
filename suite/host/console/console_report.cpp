// The configuration sheet's report (console_report.h).
#include "console_report.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "platform/setting_table.h"
#include "wkui_console.h"

namespace host {
namespace {

// Drops a leading "Config." in any letter case, so "Config.timeout" and "timeout" both give
// "timeout". The 7 is the length of that prefix in both the comparison and the cut.
std::string bare(const std::string &name) {
    return strncasecmp(name.c_str(), "Config.", 7) == 0 ? name.substr(7) : name;
}

bool same_setting(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string shown(const std::string &value) { return value.empty() ? "(empty)" : "'" + value + "'"; }

// When a change of the setting is in effect, in the administrator's words.
std::string takes_text(const SettingOutcome &o) {
    // The table is looked up by the bare name. A setting without a row is reported as in effect
    // now.
    const cp::SettingRow *row = cp::setting_row(bare(o.name));
    switch (row ? row->takes : cp::Takes::Live) {
    case cp::Takes::Live: return "in effect now";
    case cp::Takes::Reopen: return "takes effect after Disable and Enable";
    case cp::Takes::Restart: return "takes effect after a restart";
    }
    return "";
}

} // namespace

// Folds repeated sets of a setting into one entry, in order of first appearance, then writes
// change and warning lines, with refusals last.
std::vector<std::string> sheet_report_lines(const std::vector<SettingOutcome> &taken,
                                            const std::vector<SettingOutcome> &refused) {
    // Each setting once: its first value before and its last after.
    std::vector<SettingOutcome> settings;
    for (const SettingOutcome &o : taken) {
        if (!o.refusal.empty())
            continue;
        auto same = std::find_if(settings.begin(), settings.end(),
                                 [&](const SettingOutcome &s) { return same_setting(s.name, o.name); });
        if (same == settings.end()) {
            settings.push_back(o);
            continue;
        }
        // The first entry's before value is kept while the rest is overwritten. Setting 600 to 300
        // and then back to 600 therefore ends as unchanged and gives no line; a later set without
        // a warning also clears an earlier one.
        same->after = o.after;
        same->warning = o.warning;
        // File settings count as changed on a repeat even when both texts are equal.
        same->changed = same->file || o.file || same->after != same->before;
    }
    std::vector<std::string> lines;
    for (const SettingOutcome &o : settings) {
        const std::string key = bare(o.name);
        if (o.changed && o.file)
            lines.push_back("Changed: " + key + " (" +
                            (same_setting(key, "ACLS_FILE") ? "the connection control list was replaced"
                                                            : "the file's contents were written") +
                            "; " + takes_text(o) + ")");
        else if (o.changed)
            lines.push_back("Changed: " + key + " from " + shown(o.before) + " to " + shown(o.after) + " (" +
                            takes_text(o) + ")");
        if (!o.warning.empty())
            lines.push_back("Warning: " + o.warning);
    }
    // Refusals are not merged, and a file's value is left out of its line.
    for (const SettingOutcome &o : refused)
        if (!o.refusal.empty())
            lines.push_back("Refused: " + bare(o.name) + (o.file ? "" : " " + shown(o.after)) + ": " + o.refusal);
    return lines;
}

// Takes and discards pending outcomes first, since they would otherwise be counted with this
// sheet's first form.
void SheetReport::begin() {
    (void)setting_outcomes_take();
    taken_.clear();
    refused_.clear();
}

// Must run once after each form: accepted outcomes accumulate over the sheet, while refusals last
// only until the next form.
void SheetReport::after_form() {
    refused_.clear();
    for (SettingOutcome &o : setting_outcomes_take())
        (o.refusal.empty() ? taken_ : refused_).push_back(std::move(o));
}

std::string SheetReport::banner(const std::string &heading, const std::string &nothing) const {
    const std::vector<std::string> lines = sheet_report_lines(taken_, refused_);
    std::string html = "<section class=\"banner\" id=\"banner\" role=\"status\" aria-live=\"polite\"><h2>" +
                       wkui::html_escape(heading) + "</h2>";
    if (lines.empty())
        return html + "<p>" + wkui::html_escape(nothing) + "</p></section>";
    html += "<ul>";
    for (const std::string &line : lines) {
        // The kind is read from the line's opening word, so these prefixes must match those
        // written by sheet_report_lines. Searching backwards from position 0 matches only at the
        // start.
        const std::string kind = line.rfind("Refused:", 0) == 0   ? "refused"
                                 : line.rfind("Warning:", 0) == 0 ? "warning"
                                                                  : "changed";
        html += "<li class=\"" + kind + "\">" + wkui::html_escape(line) + "</li>";
    }
    return html + "</ul></section>";
}

} // namespace host
