/* The host's statistics service: panels of labelled rows that the module creates at start-up
 * and updates from any thread, and a snapshot for `corvane ctl stats`.
 * Panels live until the process ends, so a panel handle never dangles.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum StatisticKind : int { STAT_LAST_VALUE = 0, STAT_COUNTER = 1, STAT_PEAK = 2 };

struct StatisticRow {
    int id = 0;
    std::string label;
    int kind = STAT_LAST_VALUE;
    int64_t value = 0;
};

// A new panel titled `title`; the handle stays valid for the life of the process (nullptr
// past 16 panels, which then take no rows).
[[nodiscard]] void *stats_create_panel(const char *title);
// Adds row `id`. 1 ok; 0 for a null panel or label, an id the panel already has, or a panel
// with 64 rows.
// A kind other than 0, 1, 2 is shown as the last value given.
[[nodiscard]] int stats_add_row(void *panel, const char *label, int id, int kind);
// Applies `value` to row `id` by its kind: counter adds, last value replaces, peak keeps the
// highest. Unknown panels or rows are ignored. Thread-safe and lock-free.
void stats_update(void *panel, int id, int value);
// Every row of every panel, in creation order.
[[nodiscard]] std::vector<StatisticRow> stats_snapshot();

} // namespace host
