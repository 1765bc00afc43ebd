/* The Event Daemon: extensions listed in CORVANE.INI [EventDaemon] ("Extension: /path/lib.so"),
 * each exporting CORVANE_EVENT_FUNCTION, are called in order for every event; the first
 * non-zero answer wins. With none loaded every event answers 0.
 */
#pragma once

#include <string>
#include <vector>

namespace host {

// The extension paths of [EventDaemon] in file order.
[[nodiscard]] std::vector<std::string> events_configured(const std::string &ini_path);

// Loads the extensions, in order, before any thread raises an event. A path that cannot be
// loaded or lacks the event function fails the whole load (the server must not run without
// a policy it was told to apply): false with `error`, nothing loaded. `serve` loads them
// after dropping to the server's user; a process still running as root refuses an
// extension that anyone but root could have changed (controlled_only_by).
[[nodiscard]] bool events_load(const std::vector<std::string> &paths, std::string &error);

// True while no extension is loaded (GetHostValue HOST_VALUE_EVENTS_UNHEARD).
[[nodiscard]] bool events_unheard();

// HostInterface RaiseEvent. Thread-safe: the extension list does not change after loading.
int ev_RaiseEvent(int event_class, int event, void *block, int flag);

} // namespace host
