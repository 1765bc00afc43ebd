/* The thread's save report (host_save_report.h). */
#include "host_save_report.h"

namespace host {
namespace {

thread_local SaveReport *t_report = nullptr;

} // namespace

// The member outer_ keeps the report that was current, null for the outermost one, before this one
// takes its place.
SaveReport::SaveReport() : outer_(t_report) { t_report = this; }

// Puts the enclosing report back, so reports on one thread must end in the reverse order of their
// creation.
SaveReport::~SaveReport() { t_report = outer_; }

std::string SaveReport::reason() const {
    std::string text;
    for (const auto &p : problems_)
        text += (text.empty() ? "" : "; ") + p;
    return text;
}

void save_report_problem(std::string_view text) {
    if (t_report)
        t_report->problems_.emplace_back(text);
}

} // namespace host
