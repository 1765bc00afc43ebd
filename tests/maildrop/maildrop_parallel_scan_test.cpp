// The scan of a large maildrop reads headers on helper threads when no extension hears its
// events: what it lists must be exactly what the scan on one thread lists, in the same
// order, with the Event Daemon asked about each file in directory order; and the helpers run
// every item once, within their budget. With an extension loaded each header is read before
// the next file's event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "maildrop/maildrop.h"
#include "maildrop/maildrop_listing.h"
#include "maildrop/maildrop_workers.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

using namespace maildrop_detail;

class ParallelScan : public MaildropTest {
  protected:
    void SetUp() override {
        MaildropTest::SetUp();
        memo_clear();
    }
    void TearDown() override {
        set_helper_budget(8);
        memo_clear();
        MaildropTest::TearDown();
    }
    // One scan with `helpers` helper threads; the paths the Event Daemon was asked about.
    std::vector<std::string> scan_with(int helpers) {
        set_helper_budget(helpers);
        memo_clear();
        std::vector<std::string> asked;
        host.on_event = [&](int event, EventBlock *block, int) {
            if (event != CPEVT_SCAN_FILE)
                return 0;
            asked.push_back(block->line_ptr);
            return asked.size() % 50 == 0 ? -1 : 0; // every 50th file left out
        };
        EXPECT_EQ(scan(), 1);
        return asked;
    }
};

// 1,500 messages of every kind the header rules tell apart, a third of them in the cache.
void write_mixed_maildrop(const TempDir &drop) {
    std::string cache = "0,3,0\n";
    for (int i = 0; i < 1500; i++) {
        char name[24];
        std::snprintf(name, sizeof name, "%sM%07d.CNM", i % 5 == 0 ? "!" : "", i);
        std::vector<std::string> lines = {"From: " + std::string(i % 3 ? "Alice <alice@example.org>" : "bob@example.net"),
                                          "Subject: note " + std::to_string(i)};
        if (i % 7 == 0)
            lines.push_back("X-VZFLAGS: 128 0 0");
        if (i % 13 == 0)
            lines.push_back("Date: 3 Jan 95 10:" + std::to_string(10 + i % 40));
        if (i % 17 == 0)
            lines.push_back("Priority: urgent");
        if (i % 11 == 0) {
            std::string file = "A" + std::to_string(i) + ".DAT";
            drop.write(file, std::string(30 + i % 90, 'a'));
            lines.push_back("X-FILE: " + file);
            lines.push_back("X-FILE: MISSING.DAT");
        }
        lines.push_back("");
        lines.push_back(std::string(i % 200, 'b'));
        std::string text = crlf(lines);
        drop.write(name, text);
        if (i % 3 == 0)
            cache += "1,\"" + std::string(name) + "\",\"\"," + std::to_string(text.size()) + "," +
                     std::to_string(1000 + i) + ",2," + std::to_string(i) + ",0\n";
    }
    drop.write("CORVANEP.CAC", cache);
}

TEST_F(ParallelScan, LargeMaildropEqualsTheScanOnOneThread) {
    write_mixed_maildrop(drop);
    host.events_unheard = 1; // the host has no extension: the answers below stand in for it
    struct Case {
        const char *what;
        uint32_t selectors;
    } cases[] = {{"plain: the cache answers a third", 0}, {"selectors: every header read", SEL_FROM | SEL_SUBJECT}};
    for (const auto &c : cases) {
        s->selector_flags() = c.selectors;
        std::snprintf(s->from_selector, sizeof s->from_selector, "@example.org");
        std::snprintf(s->subject_selector, sizeof s->subject_selector, "note 1");
        auto asked_alone = scan_with(0);
        auto alone = all_entries();
        auto asked_parallel = scan_with(8);
        auto parallel = all_entries();
        EXPECT_TRUE(std::is_sorted(asked_parallel.begin(), asked_parallel.end())) << c.what << ": events in order";
        EXPECT_EQ(asked_parallel, asked_alone) << c.what;
        ASSERT_EQ(parallel.size(), alone.size()) << c.what;
        EXPECT_EQ(std::memcmp(parallel.data(), alone.data(), alone.size() * sizeof alone[0]), 0) << c.what;
        EXPECT_GT(alone.size(), 1400u) << c.what << ": the messages and their attached files were listed";
    }
}

// An extension that rewrites an earlier message during a later file's event finds the
// earlier header read already, as a file-by-file scan reads it: the rewrite shows in the
// next scan, not in this one. Without an extension nothing can change a file between
// events, and the helpers may read it later.
TEST_F(ParallelScan, WithAnExtensionEachHeaderIsReadBeforeTheNextFilesEvent) {
    set_helper_budget(8);
    auto name = [](int i) {
        char n[24];
        std::snprintf(n, sizeof n, "M%07d.CNM", i);
        return std::string(n);
    };
    const std::string before = crlf({"Subject: x", "Date: 3 Jan 95 10:30", "", "b"});
    const std::string after = crlf({"Subject: x", "Date: 4 Feb 96 11:40", "X-VZFLAGS: 128", "", "b"});
    for (int i = 0; i < 600; i++)
        drop.write(name(i), before);
    host.events_unheard = 0; // an extension is loaded
    // At the 41st file's event, before any helper would have started, message 11 changes.
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_SCAN_FILE && std::string(block->line_ptr) == drop.file(name(40)))
            drop.write(name(10), after);
        return 0;
    };
    memo_clear();
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(all_count(), 600);
    EXPECT_EQ(all(10).date_key, static_cast<uint32_t>(parse_date_key("3 Jan 95 10:30"))) << "read before the rewrite";
    EXPECT_FALSE(all(10).flags & MSG_READ);
    EXPECT_EQ(static_cast<size_t>(all(10).size), before.size()) << "the size its directory entry gave";
    host.on_event = nullptr;
    memo_clear();
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(all(10).date_key, static_cast<uint32_t>(parse_date_key("4 Feb 96 11:40"))) << "the next scan sees it";
}

TEST(Helpers, EveryUnitRunsOnceOnSeveralThreadsAndFailuresComeBack) {
    set_helper_budget(4);
    std::mutex lock;
    std::condition_variable seen_second;
    std::set<std::thread::id> threads;
    std::vector<int> runs(400, 0);
    {
        WorkQueue queue(10);
        for (size_t i = 0; i < runs.size(); i++)
            queue.add([&, i] {
                std::unique_lock hold(lock);
                runs[i]++;
                threads.insert(std::this_thread::get_id());
                seen_second.notify_all();
                if (i == 0) // holds its helper until another thread has come, or 10 s have passed
                    seen_second.wait_for(hold, std::chrono::seconds(10), [&] { return threads.size() > 1; });
            });
        queue.finish();
    }
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 400);
    EXPECT_GT(threads.size(), 1u);
    EXPECT_LE(threads.size(), 5u) << "the adding thread and at most the budget's 4 helpers";

    WorkQueue failing(1);
    for (int i = 0; i < 100; i++)
        failing.add([i] {
            if (i == 42)
                throw std::runtime_error("no memory");
        });
    EXPECT_THROW(failing.finish(), std::runtime_error);

    set_helper_budget(0);
    std::set<std::thread::id> alone;
    WorkQueue unbudgeted(1);
    for (int i = 0; i < 100; i++)
        unbudgeted.add([&] { alone.insert(std::this_thread::get_id()); });
    unbudgeted.finish();
    EXPECT_EQ(alone, std::set<std::thread::id>{std::this_thread::get_id()}) << "no budget: the adding thread only";
    set_helper_budget(8);
}

} // namespace
} // namespace cp::test
