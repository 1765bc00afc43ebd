// Statistics rows: the three kinds applied by UpdateStatistic, also from many threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host_statistics.h"

namespace {

// Looks a row up by id across the panels in a snapshot. -999 marks a missing row and differs from
// every value expected here. Since panels are not removed, each test uses its own range of ids.
int64_t value_of(int id) {
    for (const host::StatisticRow &row : host::stats_snapshot())
        if (row.id == id)
            return row.value;
    return -999;
}

// The kind decides how updates combine. For 5, 3, 7, 2, kind 0 ends at 2 and kind 2 at 7, while
// kind 1 sums 1 + 1 + 1 - 1 to 2. An unknown kind behaves like kind 0.
TEST(Statistics, KindsApplyUpdates) {
    struct Case {
        const char *what;
        int id, kind;
        std::vector<int> updates;
        int64_t want;
    } cases[] = {
        {"counter adds", 9100, 1, {1, 1, 1, -1}, 2},
        {"last value replaces", 9101, 0, {5, 3, 7, 2}, 2},
        {"peak keeps the highest", 9102, 2, {5, 3, 7, 2}, 7},
        {"unknown kind shows the last value", 9103, 9, {4, 1}, 1},
        {"no update stays 0", 9104, 1, {}, 0},
    };
    void *panel = host::stats_create_panel("kinds");
    ASSERT_NE(panel, nullptr);
    for (const Case &c : cases) {
        ASSERT_EQ(host::stats_add_row(panel, c.what, c.id, c.kind), 1) << c.what;
        for (int u : c.updates)
            host::stats_update(panel, c.id, u);
        EXPECT_EQ(value_of(c.id), c.want) << c.what;
    }
}

TEST(Statistics, RefusesDuplicateRowsAndIgnoresUnknownOnes) {
    void *panel = host::stats_create_panel("dup");
    ASSERT_EQ(host::stats_add_row(panel, "a", 9200, 1), 1);
    EXPECT_EQ(host::stats_add_row(panel, "b", 9200, 1), 0);
    EXPECT_EQ(host::stats_add_row(panel, nullptr, 9201, 1), 0);
    // The address of an ordinary int stands for a wrong panel pointer. The host must recognise
    // that it did not create it, without relying on what it points to.
    int not_a_panel = 0;
    EXPECT_EQ(host::stats_add_row(&not_a_panel, "c", 9202, 1), 0);
    host::stats_update(&not_a_panel, 9200, 5); // ignored, no crash
    host::stats_update(panel, 9299, 5);
    EXPECT_EQ(value_of(9200), 0);
}

// Eight threads add 10000 each, so a lost update would leave the counter below 80000. The peak
// comes from the last step of thread 7: 7 * 10000 + 9999 = 79999, whatever order the threads run
// in.
TEST(Statistics, ConcurrentCounterUpdatesAreNotLost) {
    void *panel = host::stats_create_panel("threads");
    ASSERT_EQ(host::stats_add_row(panel, "n", 9300, 1), 1);
    ASSERT_EQ(host::stats_add_row(panel, "p", 9301, 2), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([panel, t] {
            for (int i = 0; i < 10000; ++i) {
                host::stats_update(panel, 9300, 1);
                host::stats_update(panel, 9301, t * 10000 + i);
            }
        });
    // Every thread must have finished before the rows are read, or the totals would still be
    // moving.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(value_of(9300), 80000);
    EXPECT_EQ(value_of(9301), 79999);
}

} // namespace
