/* The web console's side of the UI library: the host attaches its message loop, renders the
 * topmost modal window as an HTML form and hands the browser's answers back.
 *
 * Threads: the modal calls of platform/wkui.h run on the host's thread and wait there; the
 * console's request threads call render and post, which are thread-safe. A post waits (bounded)
 * until the host's thread has acted on it, so the page that follows shows the result.
 * Security: every text that reaches the page is HTML-escaped here; form fields are read only
 * for controls of the window the form was made for.
 */
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wkui {

// The host's message loop, run while a modal window waits for the browser. `pump` runs the
// host's pending work, waiting up to timeout_ms for some, and answers false when the host is
// stopping (every modal window then closes as cancelled); `wake` makes a waiting pump return.
struct MessageLoop {
    std::function<bool(int timeout_ms)> pump;
    std::function<void()> wake;
};
// Attaches the console; without one, modal windows cannot be shown (they answer -1).
void attach(MessageLoop loop);
void detach();

// True while a modal window is open.
[[nodiscard]] bool active();
// True while a modal window is open and its thread waits for the browser.
[[nodiscard]] bool ready();
// Waits up to timeout_ms until a modal window is open and its thread waits for the browser.
[[nodiscard]] bool wait_ready(int timeout_ms);
// Called on the host's thread, outside the library's lock, whenever a modal window opens,
// begins to wait for the browser, or closes, so that a thread waiting on its own condition
// (a console page waiting for the sheet) is woken instead of polling. One observer at a time;
// an empty one removes it. Returns once no call of the observer it replaces is running.
void set_observer(std::function<void()> observer);

// The topmost modal window as an HTML fragment: a form posting to `action` that carries the
// hidden fields `hidden` (name, value). Empty when no window is open.
[[nodiscard]] std::string render(const std::string &action,
                                 const std::vector<std::pair<std::string, std::string>> &hidden);

using Form = std::vector<std::pair<std::string, std::string>>;
enum class PostResult { Done, Stale, NoWindow, TimedOut };
// Hands a submitted form to the window it was made for and waits up to timeout_ms until the
// host's thread has acted on it. Stale: the form was made for a window no longer on top, or
// for an earlier state of the windows (its "revision" field: another tab moved on since).
[[nodiscard]] PostResult post(const Form &form, int timeout_ms);

// Closes every open modal window as cancelled (the console session that opened them ended).
// Returns at once; the host's thread closes them at its next turn.
void cancel_all();

// The notice of the last message beep, taken (empty when none).
[[nodiscard]] std::string take_notice();

// Text safe inside HTML elements and quoted attributes.
[[nodiscard]] std::string html_escape(std::string_view text);
// A label with its '&' access key: the HTML (letter underlined, "&&" a plain '&') and the key.
struct AccessLabel {
    std::string html;
    char key = 0;
};
[[nodiscard]] AccessLabel access_label(const char *label);

} // namespace wkui
