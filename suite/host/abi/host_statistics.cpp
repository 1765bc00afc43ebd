/* Statistics panels: thread-safe rows with the three kinds (counter, last value, peak).
 * One lock guards every panel; updates are short and rare next to network work.
 */
#include "host_statistics.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace host {
namespace {

struct Panel {
    std::string title;
    std::vector<StatisticRow> rows;
};

std::mutex g_mutex;
std::vector<std::unique_ptr<Panel>> g_panels; // owned for the life of the process

Panel *find_panel(void *handle) {
    for (auto &p : g_panels)
        if (p.get() == handle)
            return p.get();
    return nullptr;
}

} // namespace

void *stats_create_panel(const char *title) {
    std::lock_guard lock(g_mutex);
    auto panel = std::make_unique<Panel>();
    panel->title = title ? title : "";
    g_panels.push_back(std::move(panel));
    return g_panels.back().get();
}

int stats_add_row(void *handle, const char *label, int id, int kind) {
    if (!label)
        return 0;
    std::lock_guard lock(g_mutex);
    Panel *panel = find_panel(handle);
    if (!panel)
        return 0;
    if (std::any_of(panel->rows.begin(), panel->rows.end(), [id](const StatisticRow &r) { return r.id == id; }))
        return 0;
    if (kind != STAT_COUNTER && kind != STAT_PEAK)
        kind = STAT_LAST_VALUE;
    panel->rows.push_back(StatisticRow{id, label, kind, 0});
    return 1;
}

void stats_update(void *handle, int id, int value) {
    std::lock_guard lock(g_mutex);
    Panel *panel = find_panel(handle);
    if (!panel)
        return;
    for (StatisticRow &row : panel->rows) {
        if (row.id != id)
            continue;
        switch (row.kind) {
        case STAT_COUNTER: row.value += value; break;
        case STAT_PEAK: row.value = std::max<int64_t>(row.value, value); break;
        default: row.value = value; break;
        }
        return;
    }
}

std::vector<StatisticRow> stats_snapshot() {
    std::lock_guard lock(g_mutex);
    std::vector<StatisticRow> all;
    for (auto &p : g_panels)
        all.insert(all.end(), p->rows.begin(), p->rows.end());
    return all;
}

} // namespace host
