// The listing memo right after a change: whatever happens to a message file in the moment
// after a delivery or after the previous session's update (which hands the memo the cache
// it wrote), the next scan lists the maildrop exactly as a scan without the memo does;
// with the directory watched and without. Also: the rows the update hands over are the
// rows the cache reader gives, and the memo's lookups in them are the cache's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_listing.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

using namespace maildrop_detail;

const std::string MSG = crlf({"From: a@b", "Subject: hi", "Date: 3 Jan 95 10:30", "", "body"});

class MemoWindow : public MaildropTest {
  protected:
    void SetUp() override {
        MaildropTest::SetUp();
        memo_clear();
        memo_set_settle_seconds(-1); // the real settle times
    }
    void TearDown() override {
        memo_set_watching(true);
        memo_clear();
        MaildropTest::TearDown();
    }
    // A whole session: the login's scan, then QUIT's update (which writes the cache).
    void session() {
        ASSERT_EQ(scan(), 1);
        ASSERT_EQ(update_maildrop(*s), 1);
    }
    // Delivers a message as the delivery agent does: written under another name, renamed in.
    void deliver(const std::string &name, const std::string &text) {
        drop.write(name + ".tmp", text);
        ASSERT_EQ(::rename(drop.file(name + ".tmp").c_str(), drop.file(name).c_str()), 0);
    }
    static bool same(const std::vector<MessageEntry> &a, const std::vector<MessageEntry> &b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
    }
    // Whether the test directory lies on a file system the memo watches.
    bool watchable() {
        struct statfs fs;
        return ::statfs(drop.path.c_str(), &fs) == 0 && settle_ms_for(static_cast<int64_t>(fs.f_type)) == kLocalSettleMs;
    }
    std::string names() {
        std::string out;
        for (const auto &e : all_entries())
            out += std::string(e.file_name) + ":" + std::to_string(e.size) + " ";
        return out;
    }
};

void append(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// One rule per change: the file added, removed, renamed, or rewritten with another size
// (in place, or by a copy renamed over it), each right after the change before it.
TEST_F(MemoWindow, EveryChangeRightAfterADeliveryOrAnUpdateIsSeen) {
    struct Rule {
        const char *what;
        std::function<void(const TempDir &)> apply;
        const char *want; // names and sizes the scan must then list
    };
    const std::string more = "more text\r\n";
    const std::string b_size = std::to_string(MSG.size() + more.size());
    const std::string plain = std::to_string(MSG.size());
    const std::string want_added = "A0000001.CNM:" + plain + " B0000002.CNM:" + plain + " C0000003.CNM:" + plain +
                                   " D0000004.CNM:" + plain + " E0000005.CNM:" + plain + " ";
    const std::string want_removed = "A0000001.CNM:" + plain + " C0000003.CNM:" + plain + " D0000004.CNM:" + plain + " ";
    const std::string want_renamed = "A0000001.CNM:" + plain + " C0000003.CNM:" + plain + " D0000004.CNM:" + plain +
                                     " X0000002.CNM:" + plain + " ";
    const std::string want_resized = "A0000001.CNM:" + plain + " B0000002.CNM:" + b_size + " C0000003.CNM:" + plain +
                                     " D0000004.CNM:" + plain + " ";
    const Rule rules[] = {
        {"added", [](const TempDir &t) { t.write("E0000005.CNM", MSG); }, want_added.c_str()},
        {"removed", [](const TempDir &t) { ASSERT_EQ(::unlink(t.file("B0000002.CNM").c_str()), 0); },
         want_removed.c_str()},
        {"renamed",
         [](const TempDir &t) {
             ASSERT_EQ(::rename(t.file("B0000002.CNM").c_str(), t.file("X0000002.CNM").c_str()), 0);
         },
         want_renamed.c_str()},
        {"rewritten in place with another size", [&](const TempDir &t) { append(t.file("B0000002.CNM"), more); },
         want_resized.c_str()},
        {"rewritten by a copy renamed over it, with another size",
         [&](const TempDir &t) {
             t.write("B0000002.M$$", MSG + more);
             ASSERT_EQ(::rename(t.file("B0000002.M$$").c_str(), t.file("B0000002.CNM").c_str()), 0);
         },
         want_resized.c_str()},
    };
    struct Mode {
        const char *what;
        bool watched;
        bool after_delivery; // else right after the previous session's update
    } modes[] = {
        {"watched, after an update", true, false},
        {"watched, after a delivery", true, true},
        {"unwatched, after an update", false, false},
        {"unwatched, after a delivery", false, true},
    };
    for (const Mode &mode : modes) {
        for (const Rule &rule : rules) {
            std::string label = std::string(mode.what) + ", " + rule.what;
            memo_clear();
            memo_set_watching(mode.watched);
            for (const std::string &name : drop.names())
                ASSERT_EQ(::unlink(drop.file(name).c_str()), 0);
            for (const char *name : {"A0000001.CNM", "B0000002.CNM", "C0000003.CNM"})
                drop.write(name, MSG);
            session(); // cold: the cache is written
            session(); // the previous session: served from what the memo holds, its update hands over the cache
            if (mode.after_delivery) {
                deliver("D0000004.CNM", MSG);
                ASSERT_EQ(scan(), 1) << label; // the login right after the delivery
            } else {
                deliver("D0000004.CNM", MSG);
                session(); // its update writes the cache anew: the change right before
            }
            if (mode.watched && watchable()) {
                DirectoryStamp stamp;
                ASSERT_TRUE(stamp_directory(drop.path.c_str(), stamp));
                ASSERT_NE(memo_find(drop.path, stamp).listing, nullptr) << label << ": the memo holds the listing";
            }
            ASSERT_NO_FATAL_FAILURE(rule.apply(drop)) << label;
            ASSERT_EQ(scan(), 1) << label;
            EXPECT_EQ(names(), rule.want) << label;
            auto seen = all_entries();
            memo_clear();
            ASSERT_EQ(scan(), 1) << label;
            EXPECT_TRUE(same(seen, all_entries())) << label << ": equals a scan without the memo";
        }
    }
}

// The update's own deletions and read marks are followed too: the login after it lists the
// maildrop as the update left it, with what the update wrote to the cache.
TEST_F(MemoWindow, LoginAfterAnUpdateThatDeletedAndMarkedReadListsWhatItLeft) {
    for (bool watched : {true, false}) {
        memo_clear();
        memo_set_watching(watched);
        for (const std::string &name : drop.names())
            ASSERT_EQ(::unlink(drop.file(name).c_str()), 0);
        for (const char *name : {"A0000001.CNM", "B0000002.CNM", "C0000003.CNM", "D0000004.CNM"})
            drop.write(name, MSG);
        session();
        ASSERT_EQ(scan(), 1);
        s->profile_flags() |= PROFILE_MARK_READ | PROFILE_SHOW_READ;
        all(0).flags |= MSG_DELETED;
        all(2).flags |= MSG_READ; // C is rewritten with its X-VZFLAGS: line: another size
        ASSERT_EQ(update_maildrop(*s), 1);
        ASSERT_EQ(scan(), 1) << watched;
        auto seen = all_entries();
        ASSERT_EQ(seen.size(), 3u) << watched;
        EXPECT_STREQ(seen[0].file_name, "B0000002.CNM") << watched;
        EXPECT_STREQ(seen[1].file_name, "C0000003.CNM") << watched;
        EXPECT_EQ(static_cast<size_t>(seen[1].size), drop.read("C0000003.CNM").size()) << watched;
        EXPECT_TRUE(seen[1].flags & MSG_READ) << watched;
        memo_clear();
        ASSERT_EQ(scan(), 1);
        EXPECT_TRUE(same(seen, all_entries())) << watched << ": equals a scan without the memo";
    }
}

// A directory put in the maildrop's place (the old one renamed away) is never answered from
// the old one's listing, although the new one was never reported by the watch.
TEST_F(MemoWindow, AnotherDirectoryAtThePathIsListedAnew) {
    drop.write("A0000001.CNM", MSG);
    drop.write("B0000002.CNM", MSG);
    session();
    session();
    DirectoryStamp stamp;
    ASSERT_TRUE(stamp_directory(drop.path.c_str(), stamp));
    ASSERT_NE(memo_find(drop.path, stamp).listing, nullptr);
    std::string away = drop.path + ".away";
    ASSERT_EQ(::rename(drop.path.c_str(), away.c_str()), 0);
    ASSERT_EQ(::mkdir(drop.path.c_str(), 0700), 0);
    drop.write("Z0000009.CNM", MSG);
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(names(), "Z0000009.CNM:" + std::to_string(MSG.size()) + " ");
    for (const char *name : {"A0000001.CNM", "B0000002.CNM", "CORVANEP.CAC"})
        ::unlink((away + "/" + name).c_str());
    EXPECT_EQ(::rmdir(away.c_str()), 0);
}

// The rows the update hands to the memo are, byte for byte, what the cache reader makes of
// the file written: names as they stand and names the quoting changes, attached files,
// entries left out (deleted, or names the reader refuses), flags cut to 16 bits.
TEST(CacheWritten, RowsAreWhatTheReaderGivesBack) {
    TempDir dir;
    BaseList all{};
    setup_list(&all, sizeof(MessageEntry), 1);
    auto add = [&all](const char *name, const char *parent, uint32_t flags, int32_t size) {
        MessageEntry e{};
        std::snprintf(e.file_name, sizeof e.file_name, "%s", name);
        std::snprintf(e.parent_name, sizeof e.parent_name, "%s", parent);
        e.flags = flags;
        e.scan_flags = flags & 0xFF;
        e.size = size;
        e.uid_key = 0x80000001u;
        e.vz_flags = 0xFFFFFFFFu;
        e.date_key = 12345;
        add_list_item_a(&all, &e);
    };
    add("A0000001.CNM", "", MSG_READ | MSG_NEW | MSG_FROM_MATCH, 10);
    add("B,comma.CNM", "", MSG_HAS_ATTACHMENTS, 20);
    add("one \"q\".bin", "B,comma.CNM", MSG_ATTACHED_FILE, 4);
    add("back\\slash.CNM", "", 0, 30);
    add("tab\there.CNM", "", 0, 31);
    add("\xC3\xA9t\xC3\xA9.CNM", "", 0, 32);
    add("lower.cnm", "", 0, 33);
    add("gone.CNM", "", MSG_DELETED, 40);
    add("../up.CNM", "", 0, 50);
    add("x.bin", "../up.CNM", MSG_ATTACHED_FILE, 51);
    add("", "", 0, 60);
    CacheWritten written;
    ASSERT_EQ(cache_write(dir.path.c_str(), all, &written), 1);
    ASSERT_TRUE(written.known);
    BaseList read{};
    ASSERT_EQ(cache_read(dir.path.c_str(), read), 1);
    ASSERT_EQ(static_cast<int>(written.rows.size()), list_count(&read));
    for (int i = 0; i < list_count(&read); i++)
        EXPECT_EQ(std::memcmp(&written.rows[static_cast<size_t>(i)], list_item(&read, i), sizeof(MessageEntry)), 0)
            << "row " << i << ": " << written.rows[static_cast<size_t>(i)].file_name;
    struct stat st;
    ASSERT_EQ(::stat((dir.path + "/CORVANEP.CAC").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, written.status.st_ino);
    EXPECT_EQ(st.st_size, written.status.st_size);

    // Written again unchanged: the file stays, and is still known to hold the rows.
    CacheWritten again;
    ASSERT_EQ(cache_write(dir.path.c_str(), all, &again), 1);
    EXPECT_TRUE(again.known);
    EXPECT_EQ(again.status.st_ino, st.st_ino);
    EXPECT_EQ(again.rows.size(), written.rows.size());
    del_list(&read);
    del_list(&all);
}

// The memo's own lookups in a cache give what the cache's lookups give: an ordered cache by
// its order, any other by the index; names in any case, sizes that differ, attached files.
TEST(HeldCacheLookup, MatchAndTakeAreTheCacheLookup) {
    auto entry = [](const char *name, const char *parent, uint32_t flags, int32_t size) {
        MessageEntry e{};
        std::snprintf(e.file_name, sizeof e.file_name, "%s", name);
        std::snprintf(e.parent_name, sizeof e.parent_name, "%s", parent);
        e.flags = flags;
        e.size = size;
        return e;
    };
    const std::vector<MessageEntry> ordered = {
        entry("A.CNM", "", 0, 1),          entry("B.CNM", "", MSG_HAS_ATTACHMENTS, 2), entry("f1", "B.CNM", MSG_ATTACHED_FILE, 3),
        entry("f2", "B.CNM", MSG_ATTACHED_FILE, 4), entry("C.CNM", "", 0, 5),
    };
    const std::vector<MessageEntry> unordered = {
        entry("b.cnm", "", 0, 9),          entry("B.CNM", "", MSG_HAS_ATTACHMENTS, 2), entry("A.CNM", "", 0, 1),
        entry("f1", "b.CNM", MSG_ATTACHED_FILE, 3), entry("C.CNM", "", 0, 5), entry("f2", "B.cnm", MSG_ATTACHED_FILE, 4),
    };
    struct Lookup {
        const char *name;
        int32_t size;
    } lookups[] = {{"A.CNM", 1}, {"a.cnm", 1}, {"A.CNM", 7}, {"B.CNM", 2}, {"b.cnm", 2}, {"b.cnm", 9},
                   {"C.cnm", 5}, {"D.CNM", 1}, {"f1", 3},    {"", 0}};
    for (const auto *rows : {&ordered, &unordered}) {
        HeldCache held(DirectoryStamp{}, *rows);
        EXPECT_EQ(held.ordered(), rows == &ordered);
        BaseList list{};
        setup_list(&list, sizeof(MessageEntry), 1);
        for (const MessageEntry &e : *rows)
            add_list_item_a(&list, &e);
        CacheIndex index;
        index.build(list);
        for (const Lookup &l : lookups) {
            std::string label = std::string(held.ordered() ? "ordered " : "unordered ") + l.name + "/" +
                                std::to_string(l.size);
            int want = cache_match(l.name, l.size, list, index);
            int got = held.match(l.name, l.size);
            EXPECT_EQ(got, want) << label;
            if (want < 0 || got != want)
                continue;
            BaseList a{}, b{};
            setup_list(&a, sizeof(MessageEntry), 1);
            setup_list(&b, sizeof(MessageEntry), 1);
            cache_take(want, list, index, a);
            held.take(got, b);
            ASSERT_EQ(list_count(&a), list_count(&b)) << label;
            for (int i = 0; i < list_count(&a); i++)
                EXPECT_EQ(std::memcmp(list_item(&a, i), list_item(&b, i), sizeof(MessageEntry)), 0) << label;
            del_list(&a);
            del_list(&b);
        }
        del_list(&list);
    }
}

} // namespace
} // namespace cp::test
