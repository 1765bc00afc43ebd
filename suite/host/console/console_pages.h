/* The web console's own pages: the frame every page shares, the status page, the help
 * topics, and the style sheet and script (served by the console itself; nothing is loaded
 * from anywhere else).
 * Security: every text these pages show is HTML-escaped; the live values are set by the
 * script as text, never as markup.
 */
#pragma once

#include <string>

namespace host {

struct PageForms {
    std::string logout_token; // anti-forgery tokens of the forms of the frame and status page
    std::string state_token;
    std::string configure_token;
};

// A whole page: title, navigation (when logged in), the body HTML as given.
[[nodiscard]] std::string console_page(const std::string &title, const std::string &body, const PageForms *forms);
// The status page's body: the state word and buttons, statistics, sessions, console lines,
// filled by the script from /api/status. `notice` (plain text) is shown above.
[[nodiscard]] std::string status_body(const PageForms &forms, const std::string &notice);

// Help topic `topic`: title and body HTML; false when there is no such topic.
[[nodiscard]] bool help_topic(int topic, std::string &title, std::string &body);

[[nodiscard]] const char *console_css();
[[nodiscard]] const char *console_js();

} // namespace host
