/* Statistics panels: rows with the three kinds (counter, last value, peak).
 * Panels and rows are created at start-up under a lock and never removed; an update finds its
 * row without a lock and changes it with one atomic operation, so the session threads that
 * count never wait for each other or for a reader.
 */
#include "host_statistics.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace host {
namespace {

constexpr size_t kMaxPanels = 16;
constexpr size_t kMaxRows = 64;

struct Row {
    int id = 0;
    std::string label;
    int kind = STAT_LAST_VALUE;
    std::atomic<int64_t> value{0};
};

struct Panel {
    std::string title;
    std::array<Row, kMaxRows> rows;
    std::atomic<size_t> count{0}; // rows[0, count) are complete
};

std::mutex g_create_mutex; // serialises creation only
std::array<std::atomic<Panel *>, kMaxPanels> g_panels{};
std::atomic<size_t> g_panel_count{0};

Panel *find_panel(void *handle) {
    const size_t n = g_panel_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i)
        if (Panel *p = g_panels[i].load(std::memory_order_acquire); p == handle)
            return p;
    return nullptr;
}

} // namespace

void *stats_create_panel(const char *title) {
    std::lock_guard lock(g_create_mutex);
    const size_t n = g_panel_count.load(std::memory_order_relaxed);
    if (n == kMaxPanels)
        return nullptr;
    auto *panel = new Panel; // owned for the life of the process
    panel->title = title ? title : "";
    g_panels[n].store(panel, std::memory_order_release);
    g_panel_count.store(n + 1, std::memory_order_release);
    return panel;
}

int stats_add_row(void *handle, const char *label, int id, int kind) {
    if (!label)
        return 0;
    std::lock_guard lock(g_create_mutex);
    Panel *panel = find_panel(handle);
    if (!panel)
        return 0;
    const size_t n = panel->count.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i)
        if (panel->rows[i].id == id)
            return 0;
    if (n == kMaxRows)
        return 0;
    if (kind != STAT_COUNTER && kind != STAT_PEAK)
        kind = STAT_LAST_VALUE;
    Row &row = panel->rows[n];
    row.id = id;
    row.label = label;
    row.kind = kind;
    row.value.store(0, std::memory_order_relaxed);
    panel->count.store(n + 1, std::memory_order_release);
    return 1;
}

void stats_update(void *handle, int id, int value) {
    Panel *panel = find_panel(handle);
    if (!panel)
        return;
    const size_t n = panel->count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) {
        Row &row = panel->rows[i];
        if (row.id != id)
            continue;
        switch (row.kind) {
        case STAT_COUNTER: row.value.fetch_add(value, std::memory_order_relaxed); break;
        case STAT_PEAK: {
            int64_t seen = row.value.load(std::memory_order_relaxed);
            while (seen < value && !row.value.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
            }
            break;
        }
        default: row.value.store(value, std::memory_order_relaxed); break;
        }
        return;
    }
}

std::vector<StatisticRow> stats_snapshot() {
    std::vector<StatisticRow> all;
    const size_t panels = g_panel_count.load(std::memory_order_acquire);
    for (size_t p = 0; p < panels; ++p) {
        const Panel *panel = g_panels[p].load(std::memory_order_acquire);
        const size_t n = panel->count.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i) {
            const Row &row = panel->rows[i];
            all.push_back(StatisticRow{row.id, row.label, row.kind, row.value.load(std::memory_order_relaxed)});
        }
    }
    return all;
}

} // namespace host
