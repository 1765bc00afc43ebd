// The maildrop cache file: what is written, what is read back, and what is refused.
#include <gtest/gtest.h>

#include "maildrop/maildrop.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

// Exercises cache_write, cache_read and cache_lookup on CORVANEP.CAC in a temporary maildrop.
// Tests build records with entry(), collect them in a ListHolder, and write that list out; they
// then compare either the raw text or a second ListHolder filled by reading the file back. entry()
// zeroes the record first and presets vz_flags and date_key, so a test overrides only what it
// cares about; the preset date key 3000000000 is above INT32_MAX, so a signed conversion would
// show. The durability test also shares two globals with a hook it installs, and must take that
// hook out again before it ends.
MessageEntry entry(const char *name, int32_t size, uint32_t uid, uint32_t flags, const char *parent = "") {
    MessageEntry e{};
    std::snprintf(e.file_name, sizeof e.file_name, "%s", name);
    std::snprintf(e.parent_name, sizeof e.parent_name, "%s", parent);
    e.size = size;
    e.uid_key = uid;
    e.flags = flags;
    e.vz_flags = 0x80004;
    e.date_key = 3000000000u;
    return e;
}

// Ties a BaseList to a scope: the constructor sets it up for elements of sizeof(MessageEntry) and
// the destructor deletes it, so a test that leaves early through a failed ASSERT still releases
// its list. at() casts the stored pointer without a range check, so callers check count() first.
struct ListHolder {
    BaseList list{};
    ListHolder() { setup_list(&list, sizeof(MessageEntry), 1); }
    ~ListHolder() { del_list(&list); }
    void add(const MessageEntry &e) { add_list_item_a(&list, &e); }
    const MessageEntry &at(int i) const { return *static_cast<const MessageEntry *>(list_item(&list, i)); }
    int count() const { return list_count(&list); }
};

class Cache : public MaildropTest {};

TEST_F(Cache, RoundTripKeepsEveryFieldAndDropsDeletedEntries) {
    ListHolder all;
    // MSG_NEW and MSG_FROM_MATCH lie above bit 15 and are set here so that the read below can show
    // them gone, while MSG_READ and MSG_HAS_ATTACHMENTS survive.
    all.add(entry("A0000001.CNM", 1200, 0x80000001u, MSG_READ | MSG_HAS_ATTACHMENTS | MSG_NEW | MSG_FROM_MATCH));
    all.add(entry("report.pdf", 400, 0, MSG_ATTACHED_FILE, "A0000001.CNM"));
    all.add(entry("A0000002.CNM", 10, 7, MSG_DELETED));
    all.add(entry("A\"B,C D.CNM", 11, 8, 0));
    ASSERT_EQ(cache_write(drop.path.c_str(), all.list), 1);

    std::string text = drop.read("CORVANEP.CAC");
    // rfind with position 0 can match only at the start, which makes this a prefix test. The date
    // is spelled out, so it holds only while the time used for the header is fixed.
    EXPECT_EQ(text.rfind("# CorvaneP maildrop cache, generated Tue, 22 Dec 2026 16:00:00 +0000\n\n0,3,0\n", 0), 0u)
        << text;
    // The key goes through %d: 2147483649 - 4294967296 = -2147483647. Reading it back must restore
    // the unsigned value 0x80000001.
    EXPECT_NE(text.find(",-2147483647,"), std::string::npos) << "uid_key 2^31+1 is written negative: " << text;

    ListHolder back;
    ASSERT_EQ(cache_read(drop.path.c_str(), back.list), 1);
    ASSERT_EQ(back.count(), 3) << "the deleted entry is left out";
    EXPECT_STREQ(back.at(0).file_name, "A0000001.CNM");
    EXPECT_EQ(back.at(0).uid_key, 0x80000001u);
    EXPECT_EQ(back.at(0).size, 1200);
    EXPECT_EQ(back.at(0).flags, static_cast<uint32_t>(MSG_READ | MSG_HAS_ATTACHMENTS)) << "only the low 16 bits";
    EXPECT_EQ(back.at(0).scan_flags, back.at(0).flags);
    EXPECT_EQ(back.at(0).vz_flags, 0x80004u);
    EXPECT_EQ(back.at(0).date_key, 3000000000u);
    EXPECT_STREQ(back.at(0).parent_name, "");
    EXPECT_STREQ(back.at(1).file_name, "report.pdf");
    EXPECT_STREQ(back.at(1).parent_name, "A0000001.CNM");
    EXPECT_STREQ(back.at(2).file_name, "A\"B,C D.CNM") << "quoting keeps commas, quotes and blanks";
    EXPECT_EQ(drop.names(), std::vector<std::string>{"CORVANEP.CAC"}) << "no temporary file is left";
}

// Each row is "1,name,parent,size,uid_key,flags,vz_flags,date_key" exactly as the format
// "1,%s,%s,%d,%d,%d,%u,%u" gives it, at the ends of every number's range too.
TEST_F(Cache, RowsAreWrittenInTheirExactForm) {
    ListHolder all;
    // 0xFFFE is 65534, the value expected in the row; the two flags added to it lie outside the
    // low 16 bits and must not change the number. The uid_key with all bits set comes out as -1.
    MessageEntry a = entry("A0000001.CNM", INT32_MAX, 0xFFFFFFFFu, 0xFFFE | MSG_NEW | MSG_SUBJECT_MATCH); // all but MSG_DELETED
    a.vz_flags = 0xFFFFFFFFu;
    a.date_key = 0;
    // The comma in the name is written as \x2C, so it cannot be taken for a field separator. Flag
    // 4 in this row is MSG_ATTACHED_FILE, and an empty parent, as in the other two rows, is
    // written as nothing at all, without quotes.
    MessageEntry b = entry("x,y", 0, 0, MSG_ATTACHED_FILE, "A0000001.CNM");
    b.vz_flags = 0;
    b.date_key = 2147483648u;
    MessageEntry c = entry("B0000001.CNM", -5, 0x7FFFFFFFu, 0);
    all.add(a);
    all.add(b);
    all.add(c);
    ASSERT_EQ(cache_write(drop.path.c_str(), all.list), 1);
    std::string text = drop.read("CORVANEP.CAC");
    const std::string rows = "\n\n0,3,0\n"
                             "1,\"A0000001.CNM\",,2147483647,-1,65534,4294967295,0\n"
                             "1,\"x\\x2Cy\",\"A0000001.CNM\",0,0,4,0,2147483648\n"
                             "1,\"B0000001.CNM\",,-5,2147483647,0,524292,3000000000\n";
    ASSERT_GE(text.size(), rows.size());
    // Starting at the first line feed skips the dated comment line. The comparison then runs to
    // the end of the file, so an extra or missing row fails as well.
    EXPECT_EQ(text.substr(text.find('\n')), rows);
}

// The hook is a plain function without a context argument, so the recorded steps and the step to
// fail are kept in globals.
std::vector<int> g_cache_steps;
int g_cache_fail = 0;
// Records the step and returns 1 to make it fail, or 0 to let it proceed. With g_cache_fail at 0
// nothing fails, which relies on no reported step having the value 0.
int cache_step(int step) {
    g_cache_steps.push_back(step);
    return step == g_cache_fail ? 1 : 0;
}

// The new cache is synced, renamed over the old one and its directory synced; a write that
// fails at the rename leaves the old cache and no temporary file.
TEST_F(Cache, NewCacheIsPutInPlaceDurablyOrNotAtAll) {
    ListHolder first, second;
    first.add(entry("A0000001.CNM", 10, 1, 0));
    second.add(entry("A0000002.CNM", 20, 2, 0));
    ASSERT_EQ(cache_write(drop.path.c_str(), first.list), 1);
    const std::string old_cache = drop.read("CORVANEP.CAC");

    g_cache_steps.clear();
    g_cache_fail = FILE_STEP_RENAME;
    // Installed only after the first write, so that write is neither recorded nor made to fail. Up
    // to the removal of the hook the checks are EXPECTs, which do not leave the test, so a failed
    // one cannot leave the hook in place for later tests.
    file_set_step_hook(cache_step);
    EXPECT_EQ(cache_write(drop.path.c_str(), second.list), 0);
    g_cache_fail = 0;
    EXPECT_EQ(drop.read("CORVANEP.CAC"), old_cache);
    EXPECT_EQ(drop.names(), std::vector<std::string>{"CORVANEP.CAC"});

    // The failed attempt recorded its steps too; without this they would precede those of the
    // successful write.
    g_cache_steps.clear();
    EXPECT_EQ(cache_write(drop.path.c_str(), second.list), 1);
    file_set_step_hook(nullptr);
    // The order matters as much as the set: syncing the data before the rename keeps a crash from
    // leaving the new name on incomplete content, and the directory sync makes the rename itself
    // last.
    EXPECT_EQ(g_cache_steps,
              (std::vector<int>{FILE_STEP_SYNC, FILE_STEP_CLOSE, FILE_STEP_RENAME, FILE_STEP_SYNC_DIRECTORY}));
    EXPECT_NE(drop.read("CORVANEP.CAC").find("A0000002.CNM"), std::string::npos);
    EXPECT_EQ(drop.names(), std::vector<std::string>{"CORVANEP.CAC"});
}

// Every name the directory search can list comes back from the cache as it was written: a
// name that did not would make its message new in every session.
TEST_F(Cache, EveryListableNameReadsBack) {
    const std::string names[] = {
        "A\\B.CNM",              // a backslash: only a separator on another platform
        "a..b.CNM",               // ".." inside a name
        "\\..\\x.CNM",
        "sp ace\t.CNM",
        std::string("\x01\x02\x1b\x7f\x80\xff\r\n\"\\,%19").substr(0, 19), // 19 bytes, each quoted
        "%41.CNM",
    };
    ListHolder all;
    for (const auto &name : names) {
        all.add(entry(name.c_str(), 5, 1, 0));
        // Puts the same odd name in the parent column as well. The x prefix and the cut to 18
        // characters keep the attached name within 19.
        all.add(entry(("x" + name.substr(0, 18)).c_str(), 1, 0, MSG_ATTACHED_FILE, name.c_str()));
    }
    ASSERT_EQ(cache_write(drop.path.c_str(), all.list), 1);
    ListHolder back;
    ASSERT_EQ(cache_read(drop.path.c_str(), back.list), 1);
    ASSERT_EQ(back.count(), all.count()) << drop.read("CORVANEP.CAC");
    for (int i = 0; i < all.count(); ++i) {
        EXPECT_STREQ(back.at(i).file_name, all.at(i).file_name) << "entry " << i;
        EXPECT_STREQ(back.at(i).parent_name, all.at(i).parent_name) << "entry " << i;
    }
}

TEST_F(Cache, EmptyListRemovesTheFileAndAllDeletedWritesTheHeaderOnly) {
    ListHolder all;
    drop.write("CORVANEP.CAC", "0,3,0\n");
    ASSERT_EQ(cache_write(drop.path.c_str(), all.list), 1);
    EXPECT_FALSE(drop.exists("CORVANEP.CAC"));

    // A list holding only deleted entries is not an empty list: the file is written, with no rows.
    all.add(entry("A.CNM", 1, 1, MSG_DELETED));
    ASSERT_EQ(cache_write(drop.path.c_str(), all.list), 1);
    std::string text = drop.read("CORVANEP.CAC");
    // Three line feeds are the comment line, the blank line and 0,3,0; a row for the deleted entry
    // would make four.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST_F(Cache, ReadingTable) {
    struct Case {
        const char *name;
        std::string text;
        int want_result;
        int want_entries;
    };
    const std::string line1 = "1,\"A.CNM\",\"\",10,5,2,128,77\n";
    // In the version 2 case a valid row stands before the version line, so entries already read
    // must be discarded too. The junk case passes its length of 8 because the text contains a NUL
    // byte that would otherwise end it.
    const Case cases[] = {
        {"version 3", "0,3,0\n" + line1, 1, 1},
        {"version 2 discards all", line1 + "0,2,0\n" + line1, 0, 0},
        {"version 3.9 is used", "0,3,9\n" + line1, 1, 1},
        {"no version line", line1 + line1, 1, 2},
        {"seven fields skipped", "0,3,0\n1,\"A.CNM\",\"\",10,5,2,128\n" + line1, 1, 1},
        {"comments and blank lines", "# x\n\n#0,2,0\n" + line1, 1, 1},
        {"CRLF lines", "0,3,0\r\n1,\"A.CNM\",\"\",10,5,2,128,77\r\n", 1, 1},
        {"other record types", "7,1,2\n0\n" + line1, 1, 1},
        {"unsafe names dropped", "1,\"../x\",\"\",1,1,0,0,0\n1,\"a\",\"/etc\",1,1,4,0,0\n" + line1, 1, 1},
        {"binary junk", std::string("9\xff,,,\0,\"", 8) + "\n\x01\xfe\x80\n" + line1, 1, 1},
    };
    for (const auto &c : cases) {
        drop.write("CORVANEP.CAC", c.text);
        ListHolder list;
        EXPECT_EQ(cache_read(drop.path.c_str(), list.list), c.want_result) << c.name;
        EXPECT_EQ(list.count(), c.want_entries) << c.name;
        // The version 2 case leaves the list empty, so there is no entry 0 to look at.
        if (c.want_entries > 0) {
            EXPECT_STREQ(list.at(0).file_name, "A.CNM") << c.name;
            EXPECT_EQ(list.at(0).flags, static_cast<uint32_t>(MSG_READ)) << c.name;
            EXPECT_EQ(list.at(0).date_key, 77u) << c.name;
        }
    }
    ::unlink(drop.file("CORVANEP.CAC").c_str());
    ListHolder none;
    EXPECT_EQ(cache_read(drop.path.c_str(), none.list), 0) << "missing file";
}

TEST_F(Cache, LookupMatchesNameWithoutCaseAndSizeExactly) {
    ListHolder cache;
    cache.add(entry("A.CNM", 10, 1, MSG_HAS_ATTACHMENTS));
    // The parent is spelled in lower case on purpose: the entry must still follow A.CNM when that
    // message is added.
    cache.add(entry("x.txt", 4, 0, MSG_ATTACHED_FILE, "a.cnm"));
    cache.add(entry("B.CNM", 20, 2, 0));
    cache.add(entry("y.txt", 4, 0, MSG_ATTACHED_FILE, "B.CNM")); // B has no attachments flag
    ListHolder all;
    EXPECT_EQ(cache_lookup("a.cnm", 10, cache.list, all.list, 0), 1);
    EXPECT_EQ(all.count(), 0) << "no add flag";
    EXPECT_EQ(cache_lookup("A.CNM", 11, cache.list, all.list, 1), 0) << "size differs";
    EXPECT_EQ(cache_lookup("x.txt", 4, cache.list, all.list, 1), 0) << "attached entries are not messages";
    EXPECT_EQ(cache_lookup("A.CNM", 10, cache.list, all.list, 1), 1);
    // The message and its attached x.txt. Adding B.CNM later brings the count to 3, not 4, since
    // y.txt stays behind.
    ASSERT_EQ(all.count(), 2);
    EXPECT_STREQ(all.at(1).file_name, "x.txt");
    EXPECT_EQ(cache_lookup("B.CNM", 20, cache.list, all.list, 1), 1);
    EXPECT_EQ(all.count(), 3) << "attached entries follow only a message with MSG_HAS_ATTACHMENTS";
    ListHolder empty;
    EXPECT_EQ(cache_lookup("A.CNM", 10, empty.list, all.list, 1), 0);
}

} // namespace
} // namespace cp::test
