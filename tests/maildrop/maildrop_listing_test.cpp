// The memo of maildrop listings: a warm scan of an unchanged maildrop answered from it gives
// exactly what a full scan gives, and any change of the directory or of its cache file is
// seen at once; a directory that changed just now is never memorised.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "maildrop/maildrop.h"
#include "maildrop/maildrop_listing.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

using namespace maildrop_detail;

class Listing : public MaildropTest {
  protected:
    void SetUp() override {
        MaildropTest::SetUp();
        memo_clear();
    }
    void TearDown() override {
        memo_set_settle_seconds(-1);
        memo_set_watching(true);
        memo_clear();
        MaildropTest::TearDown();
    }
    static bool same(const std::vector<MessageEntry> &a, const std::vector<MessageEntry> &b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
    }
    bool memorised(bool taken) {
        DirectoryStamp stamp;
        if (!stamp_directory(drop.path.c_str(), stamp))
            return false;
        Memorised held = memo_find(drop.path, stamp);
        return taken ? held.taken != nullptr : held.listing != nullptr;
    }
    // A test changes the directory faster than the file system's timestamp tick, which the
    // settle time covers in service; a distinct modification time stands in for the tick.
    void next_tick(const std::string &path = "") {
        static time_t tick = 1000000000;
        struct timespec times[2] = {{tick, 0}, {tick, 0}};
        ++tick;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.empty() ? drop.path.c_str() : path.c_str(), times, 0), 0);
    }
    // Scans and writes the cache, as a session's login and QUIT do.
    void session() {
        ASSERT_EQ(scan(), 1);
        ASSERT_EQ(cache_write(s->mail_directory(), s->all_messages), 1);
    }
};

const std::string MSG = crlf({"From: a@b", "Subject: hi", "Date: 3 Jan 95 10:30", "", "body"});

TEST_F(Listing, WarmScansFromTheMemoEqualAFullScan) {
    memo_set_settle_seconds(0);
    for (const char *name : {"A0000001.CNM", "B0000002.CNM", "C0000003.CNM"})
        drop.write(name, MSG);
    drop.write("!D0000004.CNM", MSG + "read\r\n");
    session(); // cold: every file read, then the cache written
    session(); // the cache answers; the listing and what the cache gave are memorised
    auto full = all_entries();
    EXPECT_TRUE(memorised(false));
    EXPECT_TRUE(memorised(true));
    session(); // from the memo
    EXPECT_TRUE(same(all_entries(), full));
    EXPECT_TRUE(memorised(true)) << "QUIT left the unchanged cache (and so the directory) as it was";
    session(); // from the memo alone
    EXPECT_TRUE(same(all_entries(), full));
    EXPECT_EQ(s->message_count(), 4);

    struct Change {
        const char *what;
        std::function<void()> apply;
        int want_count;
    } changes[] = {
        {"a delivery", [&] { drop.write("E0000005.CNM", MSG); }, 5},
        {"a removal", [&] { ASSERT_EQ(::unlink(drop.file("A0000001.CNM").c_str()), 0); }, 4},
        {"a rename",
         [&] { ASSERT_EQ(::rename(drop.file("B0000002.CNM").c_str(), drop.file("B0000009.CNM").c_str()), 0); }, 4},
    };
    for (const auto &c : changes) {
        session();
        session(); // memorised again
        c.apply();
        next_tick();
        ASSERT_EQ(scan(), 1) << c.what;
        EXPECT_EQ(s->message_count(), c.want_count) << c.what;
        auto seen = all_entries();
        memo_clear();
        ASSERT_EQ(scan(), 1) << c.what;
        EXPECT_TRUE(same(seen, all_entries())) << c.what << ": the scan after the change equals a scan without memo";
    }
}

// A message file written in place (grown or cut; same inode) leaves the directory as it was:
// the next scan still lists the size the file has now, whether the memo held the listing
// alone or also what the cache gave, and whether it watches the directory or stats each
// file (a store shared over the network).
TEST_F(Listing, FileGrownOrCutInPlaceIsListedWithItsNewSize) {
    memo_set_settle_seconds(0);
    struct Case {
        const char *name;
        bool watched;
        bool taken;
        bool grow;
    };
    const Case cases[] = {
        {"watched, listing, grown", true, false, true},    {"watched, taken, grown", true, true, true},
        {"watched, taken, cut", true, true, false},        {"stat'ed, listing, grown", false, false, true},
        {"stat'ed, taken, grown", false, true, true},      {"stat'ed, taken, cut", false, true, false},
    };
    for (const auto &c : cases) {
        memo_clear();
        memo_set_watching(c.watched);
        drop.write("A0000001.CNM", MSG);
        drop.write("B0000002.CNM", MSG);
        next_tick();
        session();
        session(); // the listing is memorised
        if (c.taken)
            session(); // and what the cache gave
        ASSERT_TRUE(memorised(c.taken)) << c.name;
        DirectoryStamp before, after;
        ASSERT_TRUE(stamp_directory(drop.path.c_str(), before));
        struct statfs fs;
        ASSERT_EQ(::statfs(drop.path.c_str(), &fs), 0);
        if (settle_ms_for(static_cast<int64_t>(fs.f_type)) == kLocalSettleMs)
            EXPECT_EQ(memo_find(drop.path, before).watched, c.watched) << c.name;
        int fd = ::open(drop.file("A0000001.CNM").c_str(), O_WRONLY | (c.grow ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        const std::string more = "more text\r\n";
        if (c.grow)
            ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        else
            ASSERT_EQ(::ftruncate(fd, 20), 0);
        ::close(fd);
        ASSERT_TRUE(stamp_directory(drop.path.c_str(), after));
        ASSERT_TRUE(before == after) << c.name << ": the directory is unchanged";

        ASSERT_EQ(scan(), 1) << c.name;
        const size_t want = c.grow ? MSG.size() + more.size() : 20;
        ASSERT_EQ(s->message_count(), 2) << c.name;
        EXPECT_EQ(static_cast<size_t>(visible(0).size), want) << c.name << ": the size RETR will send";
        EXPECT_TRUE(visible(0).flags & MSG_NEW) << c.name << ": no longer the cached file";
        auto seen = all_entries();
        memo_clear();
        ASSERT_EQ(scan(), 1) << c.name;
        EXPECT_TRUE(same(seen, all_entries())) << c.name << ": equals a scan without the memo";
    }
    memo_set_watching(true);
}

TEST_F(Listing, CacheFileRewrittenInPlaceIsReadAgain) {
    memo_set_settle_seconds(0);
    drop.write("A.CNM", MSG);
    session();
    session();
    session();
    ASSERT_TRUE(memorised(true));
    // Another program rewrites the cache in place (the directory stays as it was): A is read.
    struct stat st;
    ASSERT_EQ(::stat(drop.file("A.CNM").c_str(), &st), 0);
    std::string text = "0,3,0\n1,\"A.CNM\",\"\"," + std::to_string(st.st_size) + ",77,2,5,9\n";
    int fd = ::open(drop.file("CORVANEP.CAC").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    next_tick(drop.file("CORVANEP.CAC"));
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), 1);
    EXPECT_EQ(visible(0).uid_key, 77u);
    EXPECT_EQ(visible(0).vz_flags, 5u);
}

// Where nothing watches the directory, only its times tell of a change: a listing taken
// within the settle time of the last change is not kept.
TEST_F(Listing, RecentlyChangedUnwatchedDirectoryIsNotMemorised) {
    memo_set_watching(false);
    drop.write("A.CNM", MSG); // the directory changed just now
    session();
    session();
    EXPECT_FALSE(memorised(false));
}

TEST(ListingSettle, LocalFileSystemsSettleInATickSharedOnesWaitForTheClocks) {
    struct Case {
        int64_t magic;
        int64_t want_ms;
    } cases[] = {
        {0xEF53, kLocalSettleMs},     {0x58465342, kLocalSettleMs}, {0x9123683E, kLocalSettleMs},
        {0x01021994, kLocalSettleMs}, {0x794C7630, kLocalSettleMs}, {0x6969, kSharedSettleMs} /* nfs */,
        {0xFF534D42, kSharedSettleMs} /* cifs */, {0x65735546, kSharedSettleMs} /* fuse */, {0, kSharedSettleMs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(settle_ms_for(c.magic), c.want_ms) << std::hex << c.magic;
    EXPECT_GT(kLocalSettleMs, 10) << "longer than the coarsest timestamp tick (HZ=100)";
}

TEST_F(Listing, LocalDirectoryQuietForLongerThanTheTickIsMemorised) {
    struct statfs fs;
    ASSERT_EQ(::statfs(drop.path.c_str(), &fs), 0);
    if (settle_ms_for(static_cast<int64_t>(fs.f_type)) != kLocalSettleMs)
        GTEST_SKIP() << "the test directory is not on a file system known to be local";
    memo_set_watching(false); // a watched directory needs no quiet at all
    drop.write("A.CNM", MSG);
    session(); // the cache written: the directory changed just now
    // Quiet for longer than the local settle time, far shorter than the shared one.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLocalSettleMs + 50));
    session();
    EXPECT_TRUE(memorised(false));
}

TEST_F(Listing, SelectorScansReadTheFiles) {
    memo_set_settle_seconds(0);
    drop.write("A.CNM", MSG);
    session();
    session();
    session();
    ASSERT_TRUE(memorised(true));
    s->selector_flags() = SEL_SHOW;
    std::snprintf(s->show_selector, sizeof s->show_selector, "Subject: hi");
    drop.write("B.CNM", crlf({"Subject: other", "", "x"})); // the selector must see B's header
    next_tick();
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(s->message_count(), 1);
}

} // namespace
} // namespace cp::test
