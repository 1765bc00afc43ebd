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
#include <unistd.h>
#include <thread>
#include <vector>

#include "maildrop/maildrop.h"
#include "maildrop/maildrop_listing.h"
#include "maildrop/maildrop_workers.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

using namespace maildrop_detail;

// The helper budget is shared state that outlives the test object, so TearDown puts 8 back for the
// tests that follow. The memo is emptied at both ends and before each scan in scan_with, so that
// no scan starts from what an earlier one left in it.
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
        // The answer hangs on the running count, not on the name: the 50th, 100th and later calls
        // leave their file out, 30 of 1,500. If the events came in another order, other files
        // would be missing from the list as well.
        host.on_event = [&](int event, EventBlock *block, int) {
            if (event != CPEVT_SCAN_FILE)
                return 0;
            asked.push_back(block->line_ptr);
            return asked.size() % 50 == 0 ? -1 : 0; // every 50th file left out
        };
        // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and this
        // method returns one.
        EXPECT_EQ(scan(), 1);
        return asked;
    }
};

// 1,500 messages of every kind the header rules tell apart, a third of them in the cache.
void write_mixed_maildrop(const TempDir &drop) {
    std::string cache = "0,3,0\n";
    for (int i = 0; i < 1500; i++) {
        char name[24];
        // i = 0 gives !M0000000.CNM and i = 7 gives M0000007.CNM. The 300 names with ! sort before
        // all the others, so directory order differs from the order of writing.
        std::snprintf(name, sizeof name, "%sM%07d.CNM", i % 5 == 0 ? "!" : "", i);
        std::vector<std::string> lines = {"From: " + std::string(i % 3 ? "Alice <alice@example.org>" : "bob@example.net"),
                                          "Subject: note " + std::to_string(i)};
        if (i % 7 == 0)
            lines.push_back("X-VZFLAGS: 128 0 0");
        if (i % 13 == 0)
            lines.push_back("Date: 3 Jan 95 10:" + std::to_string(10 + i % 40));
        if (i % 17 == 0)
            lines.push_back("Priority: urgent");
        // 137 messages name one file that exists and one that is never written, so the scan meets
        // both outcomes while it adds entries between messages.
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
        // A record answers for a file only if its size equals the file's, hence text.size(). The
        // other fields are values the file itself would not give, such as id 1003 for i = 3, so an
        // entry taken from the wrong source shows up in the comparison.
        if (i % 3 == 0)
            cache += "1,\"" + std::string(name) + "\",\"\"," + std::to_string(text.size()) + "," +
                     std::to_string(1000 + i) + ",2," + std::to_string(i) + ",0\n";
    }
    drop.write("CORVANEP.CAC", cache);
}

// The cache write_mixed_maildrop wrote, written again.
void write_mixed_maildrop_cache(const TempDir &drop) {
    static std::string cache;
    if (cache.empty()) {
        FILE *f = std::fopen(drop.file("CORVANEP.CAC").c_str(), "rb");
        char buffer[4096];
        size_t n;
        while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            cache.append(buffer, n);
        if (f)
            std::fclose(f);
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

// Without an extension the scan reads the directory once and hands its names to the helpers
// as they come (no sorted search first); with one it goes through the search file by file.
// Both must list the same entries in the same order and ask the Event Daemon about the same
// files in the same order, whatever the directory holds: with and without a cache, with
// selectors, names too long to keep, a link, a directory, another kind of file, and answers
// that skip a file or name another one in its place.
TEST_F(ParallelScan, DirectoryReadOnceEqualsTheSearchFileByFile) {
    write_mixed_maildrop(drop);
    drop.write("LONGNAME0123456789AB.CNM", crlf({"Subject: long", "", "x"})); // 24 characters
    drop.write("OTHER.MSG", crlf({"Subject: stands in", "Date: 5 Mar 97 12:00", "", "y"}));
    ASSERT_EQ(::symlink("M0000003.CNM", drop.file("LINK.CNM").c_str()), 0);
    ASSERT_EQ(::mkdir(drop.file("FOLDER.CNM").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(drop.file("PIPE.CNM").c_str(), 0600), 0);
    set_helper_budget(8);
    auto scan_as = [&](bool extension, std::vector<std::string> &asked) {
        host.events_unheard = extension ? 0 : 1;
        asked.clear();
        host.on_event = [&](int event, EventBlock *block, int) {
            if (event != CPEVT_SCAN_FILE)
                return 0;
            asked.push_back(block->line_ptr);
            if (asked.size() % 40 == 0)
                return -1; // left out
            if (asked.size() % 97 == 0) {
                std::snprintf(block->response, sizeof block->response, "OTHER.MSG");
                return 1; // another file in its place
            }
            return 0;
        };
        memo_clear();
        EXPECT_EQ(scan(), 1);
        return all_entries();
    };
    const std::string cache = [&] {
        FILE *f = std::fopen(drop.file("CORVANEP.CAC").c_str(), "rb");
        std::string text;
        char buffer[4096];
        size_t n;
        while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        if (f)
            std::fclose(f);
        return text;
    }();
    struct Case {
        const char *what;
        bool with_cache;
        uint32_t selectors;
    } cases[] = {{"no cache", false, 0},
                 {"a third in the cache", true, 0},
                 {"no cache, selectors", false, SEL_FROM | SEL_SUBJECT},
                 {"cache, selectors", true, SEL_SUBJECT}};
    for (const auto &c : cases) {
        if (c.with_cache)
            drop.write("CORVANEP.CAC", cache);
        else
            ::unlink(drop.file("CORVANEP.CAC").c_str());
        s->selector_flags() = c.selectors;
        std::snprintf(s->from_selector, sizeof s->from_selector, "@example.org");
        std::snprintf(s->subject_selector, sizeof s->subject_selector, "note 1");
        std::vector<std::string> asked_search, asked_once;
        auto search = scan_as(true, asked_search);
        auto once = scan_as(false, asked_once);
        EXPECT_EQ(asked_once, asked_search) << c.what;
        ASSERT_EQ(once.size(), search.size()) << c.what;
        for (size_t i = 0; i < once.size(); i++)
            ASSERT_EQ(std::memcmp(&once[i], &search[i], sizeof once[i]), 0)
                << c.what << ": entry " << i << " got " << once[i].file_name << " want " << search[i].file_name;
        EXPECT_GT(once.size(), 1400u) << c.what;
        bool replaced = false;
        for (const auto &e : once)
            replaced = replaced || std::strcmp(e.file_name, "OTHER.MSG") == 0;
        EXPECT_TRUE(replaced) << c.what << ": an answer named another file";
    }
}

// A listing the memo holds, with no cache to take entries from (it was removed since), is
// looked at file by file as well: without an extension on the helpers in one pass, with one
// through a fresh look at each listed file. Both give the same entries and events; a file
// removed since the listing keeps the others in their places.
TEST_F(ParallelScan, HeldListingWithoutItsCacheEqualsTheLookAtEachFile) {
    write_mixed_maildrop(drop);
    set_helper_budget(8);
    memo_set_settle_seconds(0);
    struct Case {
        const char *what;
        bool watched;
    } cases[] = {{"watched", true}, {"not watched", false}};
    for (const auto &c : cases) {
        std::vector<MessageEntry> results[2];
        std::vector<std::string> asked[2];
        for (int extension = 0; extension < 2; extension++) {
            write_mixed_maildrop_cache(drop);
            memo_clear();
            memo_set_watching(c.watched);
            host.events_unheard = 1;
            host.on_event = nullptr;
            ASSERT_EQ(scan(), 1) << c.what; // the memo takes the listing
            ::unlink(drop.file("CORVANEP.CAC").c_str());
            ASSERT_EQ(::rename(drop.file("M0000101.CNM").c_str(), drop.file("M0000101.OUT").c_str()), 0);
            host.events_unheard = extension ? 0 : 1;
            host.on_event = [&, extension](int event, EventBlock *block, int) {
                if (event != CPEVT_SCAN_FILE)
                    return 0;
                asked[extension].push_back(block->line_ptr);
                return asked[extension].size() % 40 == 0 ? -1 : 0;
            };
            ASSERT_EQ(scan(), 1) << c.what;
            results[extension] = all_entries();
            ASSERT_EQ(::rename(drop.file("M0000101.OUT").c_str(), drop.file("M0000101.CNM").c_str()), 0);
        }
        EXPECT_EQ(asked[0], asked[1]) << c.what;
        ASSERT_EQ(results[0].size(), results[1].size()) << c.what;
        EXPECT_GT(results[0].size(), 1400u) << c.what;
        for (size_t i = 0; i < results[0].size(); i++)
            ASSERT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof results[0][i]), 0)
                << c.what << ": entry " << i << " got " << results[0][i].file_name << " want " << results[1][i].file_name;
    }
    memo_set_settle_seconds(-1);
    memo_set_watching(true);
    host.on_event = nullptr;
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
                // The lock guards runs and threads, which several threads change at once.
                std::unique_lock hold(lock);
                runs[i]++;
                threads.insert(std::this_thread::get_id());
                seen_second.notify_all();
                // Without this wait one thread could run all 400 short items before another has
                // started. wait_for gives the lock up while it waits, so other items can go on and
                // add their thread's id.
                if (i == 0) // holds its helper until another thread has come, or 10 s have passed
                    seen_second.wait_for(hold, std::chrono::seconds(10), [&] { return threads.size() > 1; });
            });
        // finish() has to come before the checks below, which read runs and threads without the
        // lock.
        queue.finish();
    }
    // Counting the ones catches both an item that was skipped and an item that ran twice.
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 400);
    EXPECT_GT(threads.size(), 1u);
    EXPECT_LE(threads.size(), 5u) << "the adding thread and at most the budget's 4 helpers";

    // Item 42 throws inside the queue, and the exception must come out of finish() on the thread
    // that calls it.
    WorkQueue failing(1);
    for (int i = 0; i < 100; i++)
        failing.add([i] {
            if (i == 42)
                throw std::runtime_error("no memory");
        });
    EXPECT_THROW(failing.finish(), std::runtime_error);

    // With a budget of 0 the items may insert into the set without a lock, because only the adding
    // thread runs them.
    set_helper_budget(0);
    std::set<std::thread::id> alone;
    WorkQueue unbudgeted(1);
    for (int i = 0; i < 100; i++)
        unbudgeted.add([&] { alone.insert(std::this_thread::get_id()); });
    unbudgeted.finish();
    EXPECT_EQ(alone, std::set<std::thread::id>{std::this_thread::get_id()}) << "no budget: the adding thread only";
    // This test has no fixture to put the budget back, so it does that itself.
    set_helper_budget(8);
}

} // namespace
} // namespace cp::test
