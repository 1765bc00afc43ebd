// The maildrop scan: which files become which entries, in which order, with which flags,
// and what the selectors, the cache, the profiles and the Event Daemon change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "config/settings.h"
#include "maildrop/maildrop.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

// Tests write files into the maildrop, run scan() and look at two lists: all_messages, which holds
// every entry found, and s->messages, which holds those the profile and selectors let through.
// Since the scan works from the files, a changed file, profile flag or selector shows only after
// another scan().
class Scan : public MaildropTest {
  protected:
    // Joins the file names in list order with single spaces, so one string comparison checks both
    // which entries are there and their order. An empty list gives an empty string.
    std::string names_of(BaseList *list) {
        std::string out;
        for (int i = 0; i < list_count(list); i++) {
            if (!out.empty())
                out += ' ';
            out += static_cast<MessageEntry *>(list_item(list, i))->file_name;
        }
        return out;
    }
    void set_mtime(const std::string &name, time_t t) {
        // The first element is the access time and the second the modification time. Both get
        // whole seconds.
        struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, drop.file(name).c_str(), times, 0), 0);
    }
};

// Has neither Date: nor X-VZFLAGS:, so its entry takes its id from the file time and starts
// unread.
const std::string PLAIN = crlf({"From: a@b", "Subject: hi", "", "body"});

TEST_F(Scan, EmptyMaildrop) {
    // A maildrop without messages is a success with zero counts, unlike the unknown user below,
    // for whom scan() returns 0.
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(s->message_count(), 0);
    EXPECT_EQ(s->message_bytes(), 0);
    EXPECT_STREQ(s->mail_directory(), drop.path.c_str());
}

TEST_F(Scan, UnknownUserFails) {
    std::snprintf(s->username(), 256, "nobody");
    EXPECT_EQ(scan(), 0);
    // A failed scan must leave no directory behind that later code could build paths from.
    EXPECT_EQ(s->mail_directory()[0], '\0');
}

TEST_F(Scan, EntriesFollowTheSortedNamesWithSizesAndFileTimeIds) {
    // B is written before A, so the order checked below cannot come from the order of creation.
    drop.write("B0000002.CNM", PLAIN + "more\r\n");
    drop.write("A0000001.CNM", PLAIN);
    drop.write("notes.txt", "not a message");
    set_mtime("A0000001.CNM", 1577934246); // 2020-01-02 03:04:06 UTC
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(names_of(s->messages), "A0000001.CNM B0000002.CNM");
    EXPECT_EQ(s->messages, &s->all_messages) << "SHOW READ without selectors lists all_messages itself";
    EXPECT_EQ(s->message_count(), 2);
    // The 6 is the length of "more\r\n". The text file is not counted.
    EXPECT_EQ(s->message_bytes(), static_cast<int32_t>(2 * PLAIN.size() + 6));
    // The file time is packed as in DOS: years since 1980, month and day make 20514; hours,
    // minutes and seconds halved make 6275. The id is 20514 * 65535 + 6275 = 1344391265. The
    // factor is 65535, not 65536, so a shift by 16 bits would give other ids.
    uint32_t dos_date = (40u << 9) | (1u << 5) | 2u, dos_time = (3u << 11) | (4u << 5) | 3u;
    EXPECT_EQ(visible(0).uid_key, dos_date * 65535u + dos_time);
    EXPECT_EQ(visible(0).flags, static_cast<uint32_t>(MSG_NEW)) << "no cache: every message is new";
    EXPECT_EQ(visible(0).scan_flags, visible(0).flags);
}

TEST_F(Scan, ReadMessagesShownOnlyWithShowRead) {
    drop.write("!A.CNM", PLAIN);
    drop.write("B.CNM", crlf({"X-VZFLAGS: 128 0 0 B.CNM", "", "x"}));
    drop.write("C.CNM", PLAIN);
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(s->message_count(), 3);
    EXPECT_TRUE(visible(0).flags & MSG_READ) << "name begins with !";
    EXPECT_TRUE(visible(1).flags & MSG_READ) << "X-VZFLAGS has 0x80";

    // The setting hides both kinds of read message, and the byte total then counts only what is
    // still shown.
    s->profile_flags() &= ~PROFILE_SHOW_READ;
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(names_of(s->messages), "C.CNM");
    EXPECT_EQ(all_count(), 3) << "hidden entries stay in all_messages";
    EXPECT_EQ(s->message_bytes(), static_cast<int32_t>(PLAIN.size()));
}

TEST_F(Scan, UsersProfileFileApplies) {
    drop.write("!A.CNM", PLAIN);
    // The profile lies in the maildrop itself and is applied during the scan, so the only message,
    // read by its name, is already hidden in this scan.
    drop.write("POP3.PRO", "Show read: N\r\n");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(s->message_count(), 0);
    EXPECT_FALSE(s->profile_flags() & PROFILE_SHOW_READ);
}

TEST_F(Scan, HeaderRulesTable) {
    struct Case {
        const char *name;
        std::vector<std::string> header;
        uint32_t want_vz;
        bool want_read;
    };
    // X-VZFLAGS sets the whole value, so it wipes an urgent mark found before it and shuts out one
    // found after it. 132 is 128 + 4, which makes the message read and keeps the 4. A line that
    // starts with a space is neither a header of its own nor part of the one before.
    const Case cases[] = {
        {"priority before X-VZFLAGS is replaced", {"Priority: urgent", "X-VZFLAGS: 4 0 0 A"}, 4, false},
        {"priority after X-VZFLAGS has no effect", {"X-VZFLAGS: 4 0 0 A", "Priority: urgent"}, 4, false},
        {"priority urgent", {"Priority: URGENT!"}, VZF_URGENT, false},
        {"x-priority 1", {"X-Priority: 1 (Highest)"}, VZF_URGENT, false},
        {"x-priority 2", {"X-Priority: 2"}, 0, false},
        {"importance high", {"Importance: high"}, VZF_URGENT, false},
        {"read bit", {"x-vzflags:   132"}, 132, true},
        {"folded line is separate", {"Subject: x", " X-VZFLAGS: 128"}, 0, false},
        {"garbage number", {"X-VZFLAGS: junk"}, 0, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines = c.header;
        lines.push_back("");
        // 999 contains the 128 bit, so a scan that read past the empty line would get both the
        // flags and the read mark wrong.
        lines.push_back("X-VZFLAGS: 999 in the body is not header");
        drop.write("A.CNM", crlf(lines));
        ASSERT_EQ(scan(), 1) << c.name;
        ASSERT_EQ(s->message_count(), 1) << c.name;
        EXPECT_EQ(visible(0).vz_flags, c.want_vz) << c.name;
        EXPECT_EQ((visible(0).flags & MSG_READ) != 0, c.want_read) << c.name;
    }
}

TEST_F(Scan, DateKeyAndNewUids) {
    drop.write("A.CNM", crlf({"Date: Tue, 3 Jan 95 10:30:00 +0100", "", "x"}));
    drop.write("B.CNM", PLAIN);
    ASSERT_EQ(scan(), 1);
    // Kept from the scan with the old ids, to show later that a message without Date: gets the
    // same id under both settings.
    uint32_t file_uid = visible(1).uid_key;
    EXPECT_EQ(visible(0).date_key, static_cast<uint32_t>(parse_date_key("Tue, 3 Jan 95 10:30:00 +0100")));
    EXPECT_NE(visible(0).uid_key, visible(0).date_key);

    // With new_uids on, the date key becomes the id, but only where there is one: a key of 0
    // leaves the file time in use.
    settings().new_uids = 1;
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(visible(0).uid_key, visible(0).date_key);
    EXPECT_EQ(visible(1).uid_key, file_uid) << "without Date: the file time stays";
    EXPECT_EQ(visible(1).date_key, 0u);
}

TEST_F(Scan, AttachedFilesFollowTheirMessage) {
    drop.write("A.CNM", crlf({"Subject: files", "X-FILE: report.pdf", "X-File:   missing.doc", "", "x"}));
    drop.write("B.CNM", PLAIN);
    drop.write("report.pdf", std::string(300, 'r'));
    ASSERT_EQ(scan(), 1);
    // The attached file stands right behind its message, although by name it would sort after
    // B.CNM. The missing file gets no entry and does not fail the scan.
    EXPECT_EQ(names_of(s->messages), "A.CNM report.pdf B.CNM");
    EXPECT_TRUE(visible(0).flags & MSG_HAS_ATTACHMENTS);
    // The comparison is exact: an attached file is marked neither new nor read.
    EXPECT_EQ(visible(1).flags, static_cast<uint32_t>(MSG_ATTACHED_FILE));
    EXPECT_STREQ(visible(1).parent_name, "A.CNM");
    EXPECT_EQ(visible(1).size, 400) << "300 x 4 / 3";
}

TEST_F(Scan, AttachedNamesThatLeaveTheMaildropAreDropped) {
    // Only the last part of the scratch path is needed: where the two directories lie side by
    // side, ../name/secret leads to a file that does exist. The name must then be dropped for
    // where it points, not because the file is missing.
    std::string outside = scratch.path.substr(scratch.path.rfind('/') + 1);
    scratch.write("secret", "top secret");
    drop.write("A.CNM", crlf({"X-FILE: ../" + outside + "/secret", "X-FILE: /etc/passwd", "X-FILE: ..",
                              "X-FILE: a\\b", "X-FILE: ok.txt", "", "x"}));
    drop.write("ok.txt", "fine");
    ASSERT_EQ(scan(), 1);
    // Bad names are dropped one by one: the message keeps its place and the good name after them
    // is still listed.
    EXPECT_EQ(names_of(s->messages), "A.CNM ok.txt");
}

TEST_F(Scan, NamesLongerThanTheEntryAreLeftOut) {
    drop.write("ABCDEFGHIJKLMNOPQRST.CNM", PLAIN); // 24 characters
    drop.write("ABCDEFGHIJKLMNO.CNM", PLAIN);      // 19 characters
    ASSERT_EQ(scan(), 1);
    // The long name is left out whole, not cut to fit, since a cut name would no longer lead to
    // the file. The scan still succeeds.
    EXPECT_EQ(names_of(s->messages), "ABCDEFGHIJKLMNO.CNM");
}

TEST_F(Scan, CacheHitTakesTheCachedEntryWithoutReadingTheFile) {
    drop.write("A.CNM", crlf({"X-VZFLAGS: 0", "", "x"}));
    drop.write("B.CNM", PLAIN);
    struct stat st;
    // The record must carry the file's real size, or it would count as a miss.
    ASSERT_EQ(::stat(drop.file("A.CNM").c_str(), &st), 0);
    // The cache says A was read and carries vz_flags 5: proof that the file was not read.
    drop.write("CORVANEP.CAC", "0,3,0\n1,\"A.CNM\",\"\"," + std::to_string(st.st_size) + ",-1,2,5,9\n");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), 2);
    EXPECT_EQ(visible(0).vz_flags, 5u);
    // The -1 in the record comes back as the unsigned 32-bit value with all bits set.
    EXPECT_EQ(visible(0).uid_key, 0xFFFFFFFFu);
    EXPECT_EQ(visible(0).flags, static_cast<uint32_t>(MSG_READ)) << "cached flags, never MSG_NEW";
    EXPECT_EQ(visible(1).flags, static_cast<uint32_t>(MSG_NEW));

    // A selector that needs headers reads the file; the cache only decides MSG_NEW.
    s->selector_flags() = SEL_SHOW;
    // Matches the header line of A and nothing in B, so one entry is left.
    std::snprintf(s->show_selector, sizeof s->show_selector, "X-VZFLAGS");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), 1);
    // The 0 comes from the file and the 5 was in the cache, so this shows that the header was read
    // this time.
    EXPECT_EQ(visible(0).vz_flags, 0u);
    EXPECT_FALSE(visible(0).flags & MSG_NEW);

    // A changed size is a miss.
    s->selector_flags() = 0;
    // The body grows by one byte while the record keeps the old size, so the record no longer
    // answers for A.
    drop.write("A.CNM", crlf({"X-VZFLAGS: 0", "", "xy"}));
    ASSERT_EQ(scan(), 1);
    EXPECT_TRUE(visible(0).flags & MSG_NEW);
}

TEST_F(Scan, SelectorTable) {
    drop.write("A.CNM", crlf({"From: Alice Example <alice@example.org>", "Subject: Quarterly report",
                              "Date: 3 Jan 95 10:30", "Priority: urgent", "", "x"}));
    drop.write("B.CNM", crlf({"From: Bob <bob@example.net>", "Subject: lunch", "X-VZFLAGS: 128", "", "x"}));
    drop.write("C.CNM", crlf({"From: carol@example.org", "Subject: report draft", "", "x"}));
    drop.write("CORVANEP.CAC", "0,3,0\n1,\"C.CNM\",\"\",999,1,0,0,0\n"); // wrong size: still new
    struct Case {
        const char *name;
        uint32_t selectors;
        const char *from, *subject, *show, *omit;
        uint32_t since_number;
        const char *want;
    };
    // A pattern without @ is held against the sender's name, and an address without a name stands
    // in for it, so "example.org" finds C but not A. A pattern with stars is used as it stands, so
    // "*ice" needs a text ending in ice and finds nothing. Several selectors must all match. New
    // and read are independent: B is read yet still new. Without Date: the key is 0, which never
    // passes the number.
    const Case cases[] = {
        {"no @: the name form", SEL_FROM, "example.org", "", "", "", 0, "C.CNM"},
        {"from address with @", SEL_FROM, "@example.org", "", "", "", 0, "A.CNM C.CNM"},
        {"from name", SEL_FROM, "Bob", "", "", "", 0, "B.CNM"},
        {"from pattern used unchanged", SEL_FROM, "*ice@*", "", "", "", 0, "A.CNM"},
        {"from pattern anchored", SEL_FROM, "*ice", "", "", "", 0, ""},
        {"subject", SEL_SUBJECT, "", "report", "", "", 0, "A.CNM C.CNM"},
        {"show any line", SEL_SHOW, "", "", "Priority:", "", 0, "A.CNM"},
        {"omit any line", SEL_OMIT, "", "", "", "lunch", 0, "A.CNM C.CNM"},
        {"urgent", SEL_URGENT, "", "", "", "", 0, "A.CNM"},
        {"unread", SEL_UNREAD, "", "", "", "", 0, "A.CNM C.CNM"},
        {"new", SEL_NEW, "", "", "", "", 0, "A.CNM B.CNM C.CNM"},
        {"since number, no Date: never", SEL_SINCE_NUMBER, "", "", "", "", 1, "A.CNM"},
        {"from and subject", SEL_FROM | SEL_SUBJECT, "@example.org", "draft", "", "", 0, "C.CNM"},
    };
    for (const auto &c : cases) {
        // Every text is written for each case, empty ones too, so nothing from the case before
        // takes part in the match.
        s->selector_flags() = c.selectors;
        std::snprintf(s->from_selector, sizeof s->from_selector, "%s", c.from);
        std::snprintf(s->subject_selector, sizeof s->subject_selector, "%s", c.subject);
        std::snprintf(s->show_selector, sizeof s->show_selector, "%s", c.show);
        std::snprintf(s->omit_selector, sizeof s->omit_selector, "%s", c.omit);
        s->event_block.selector_number = c.since_number;
        ASSERT_EQ(scan(), 1) << c.name;
        EXPECT_EQ(names_of(s->messages), c.want) << c.name;
        EXPECT_EQ(s->message_count(), list_count(s->messages)) << c.name;
        // Selectors only thin out the shown list; all three entries are still in the full one.
        EXPECT_EQ(all_count(), 3) << c.name;
    }
}

TEST_F(Scan, SinceDateComparesAgainstTheSelectorKey) {
    drop.write("A.CNM", crlf({"Date: 3 Jan 95 10:30 +0000", "", "x"}));
    drop.write("B.CNM", crlf({"Date: 3 Jan 95 10:29 +0000", "", "x"}));
    s->selector_flags() = SEL_SINCE_DATE;
    // This is the very minute of B's Date:, so B's absence shows that a message must be later than
    // the selector, not equal to it.
    s->since_date = HostDate{95, 1, 3, 10, 29, 0, 0, 0};
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(names_of(s->messages), "A.CNM");
}

TEST_F(Scan, EventDaemonAnswers) {
    drop.write("A.CNM", PLAIN);
    drop.write("B.CNM", PLAIN);
    drop.write("C.CNM", PLAIN);
    drop.write("D.CNM", PLAIN);
    drop.write("other.msg", PLAIN + "longer\r\n");
    std::vector<std::string> scanned;
    // Each of the four names gets a different answer. Result 1 makes the scan use the name in the
    // response instead, and that name has to pass the same check against leaving the maildrop.
    host.on_event = [&](int event, EventBlock *block, int flag) {
        if (event != CPEVT_SCAN_FILE)
            return 0;
        EXPECT_EQ(flag, 1);
        std::string path = block->line_ptr;
        scanned.push_back(path);
        std::string name = path.substr(path.rfind('/') + 1);
        if (name == "A.CNM")
            return -2; // skip and delete
        if (name == "B.CNM")
            return -1; // skip
        if (name == "C.CNM") {
            std::snprintf(block->response, sizeof block->response, "other.msg");
            return 1; // use another file
        }
        std::snprintf(block->response, sizeof block->response, "../etc");
        return 1; // a name outside the maildrop: skipped
    };
    ASSERT_EQ(scan(), 1);
    // other.msg does not match the scan's pattern, so no event is sent for it and it is listed
    // only as the replacement for C.
    EXPECT_EQ(scanned.size(), 4u);
    EXPECT_EQ(scanned[0], drop.file("A.CNM"));
    EXPECT_FALSE(drop.exists("A.CNM"));
    EXPECT_TRUE(drop.exists("B.CNM"));
    EXPECT_EQ(names_of(s->messages), "other.msg");
    // The 8 is the length of "longer\r\n": the entry carries the size of the replacement, not that
    // of C.
    EXPECT_EQ(visible(0).size, static_cast<int32_t>(PLAIN.size() + 8));
}

TEST_F(Scan, ScanEventResponseReplacesThePattern) {
    drop.write("A.CNM", PLAIN);
    drop.write("B.TXT", PLAIN);
    std::string seen;
    host.on_event = [&](int event, EventBlock *block, int) {
        if (event == CPEVT_SCAN) {
            seen = block->line_ptr;
            // The response is a whole pattern with its directory, just as line_ptr delivers the
            // usual one. It counts although the handler returns 0.
            std::snprintf(block->response, sizeof block->response, "%s/*.TXT", drop.path.c_str());
        }
        return 0;
    };
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(seen, drop.path + "/*.CNM");
    EXPECT_EQ(names_of(s->messages), "B.TXT");
}

TEST_F(Scan, HostileHeadersDoNotBreakTheScan) {
    std::string huge(5000, 'x');
    // The length is given because the text starts with a null, which would otherwise end it at
    // once.
    std::string binary("\0\x01\xff\r\r\n", 6);
    drop.write("A.CNM", "Subject: " + huge + "\r\nX-VZFLAGS: 128\r\n" + binary + "Date: " + huge + "\r\n\r\nx");
    drop.write("B.CNM", "");
    drop.write("C.CNM", "no line end at all");
    // With four selectors active, each header line goes through the matching code, including the
    // 5,000 characters and the null. Some entries may be hidden by this, so the checks below use
    // the full list.
    s->selector_flags() = SEL_SHOW | SEL_OMIT | SEL_SUBJECT | SEL_FROM;
    std::snprintf(s->show_selector, sizeof s->show_selector, "*");
    std::snprintf(s->from_selector, sizeof s->from_selector, "@");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(all_count(), 3);
    // The flags line comes after the overlong subject, so finding it shows that the scan picked up
    // again at the next line.
    EXPECT_TRUE(all(0).flags & MSG_READ);
    EXPECT_EQ(all(0).date_key, 0u) << "a Date: over 128 characters gives 0";
}

} // namespace
} // namespace cp::test
