/* What the host's services met while a module saved its settings on this thread: a save runs
 * inside the module's "Config.Save" handler, which keeps its result code ("done") whatever
 * happened, so the host collects the failures its own services met (CORVANE.INI that cannot
 * be replaced) and those the module reported through the system log, and carries them beside
 * the code to the administrator who asked.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Collects the problems reported on the constructing thread until it is destroyed. Not
// nested: an inner report on the same thread takes over until it ends.
class SaveReport {
public:
    SaveReport();
    ~SaveReport();
    SaveReport(const SaveReport &) = delete;
    SaveReport &operator=(const SaveReport &) = delete;
    [[nodiscard]] bool failed() const { return !problems_.empty(); }
    // The problems, in order, joined by "; ".
    [[nodiscard]] std::string reason() const;

private:
    friend void save_report_problem(std::string_view text);
    std::vector<std::string> problems_;
    SaveReport *outer_ = nullptr;
};

// Adds a problem to this thread's report; nothing when no save is running on this thread.
void save_report_problem(std::string_view text);

} // namespace host
