// LIST, UIDL and XTND XLST as the client sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "config/settings.h"
#include "maildrop/maildrop.h"
#include "tests/maildrop/maildrop_fixture.h"

namespace cp::test {
namespace {

// Checks the exact bytes that LIST, UIDL and XTND XLST send for a small maildrop. Setup scans
// three entries that the tests then rely on by position: !ABC1234.CNM is message 1, B.CNM is
// message 2, and f.txt, named by B's X-FILE line, is message 3. Tests change flags or keys
// straight in the scanned entries, call a listing function and compare the whole of conn.sent, so
// it must be emptied after each scan and before each listing. The unique-id tests also call
// format_uid directly on entries they build themselves.
class Listings : public MaildropTest {
  protected:
    void SetUp() override {
        MaildropTest::SetUp();
        drop.write("!ABC1234.CNM", crlf({"Subject: first", "Received: a", "\tb", " c", "To: x", "", "b"}));
        drop.write("B.CNM", crlf({"subject: second", "X-FILE: f.txt", "", "b"}));
        drop.write("f.txt", "123456");
        ASSERT_EQ(scan(), 1);
        ASSERT_EQ(s->message_count(), 3);
        conn.sent.clear();
    }
};

TEST_F(Listings, ListSkipsDeletedWithoutRenumbering) {
    visible(1).flags |= MSG_DELETED;
    EXPECT_TRUE(list_all(*s));
    int size0 = visible(0).size;
    // The first line still counts the deleted message, and the numbers go from 1 to 3. f.txt holds
    // 6 bytes but is listed as 8.
    EXPECT_EQ(conn.sent, "+OK 3 messages, " + std::to_string(s->message_bytes()) + " bytes\r\n1 " +
                             std::to_string(size0) + "\r\n3 8\r\n.\r\n");
    EXPECT_EQ(conn.flag0_writes(), 1);
}

TEST_F(Listings, UidlDropsTheFirstCharacterAndPrintsTheKeyInHex) {
    visible(0).uid_key = 0x5A3;
    visible(2).uid_key = 0;
    EXPECT_TRUE(uidl_all(*s));
    // B.CNM keeps the key the scan gave it, so its hex digits are worked out here; the other two
    // keys were set above. A key of 0 still prints one digit.
    EXPECT_EQ(conn.sent, "+OK unique IDs follow...\r\n1 ABC1234.CNM5A3\r\n2 .CNM" +
                             [&] { char b[16]; std::snprintf(b, sizeof b, "%X", visible(1).uid_key); return std::string(b); }() +
                             "\r\n3 .txt0\r\n.\r\n");
    char uid[64];
    MessageEntry e{};
    std::snprintf(e.file_name, sizeof e.file_name, "XABC1234.CNM");
    e.uid_key = 0x5A3;
    format_uid(e, uid, sizeof uid);
    EXPECT_STREQ(uid, "ABC1234.CNM5A3") << "same ID as !ABC1234.CNM";
    // With no name there is no first character to drop; the key alone keeps the id from being
    // empty.
    MessageEntry empty{};
    format_uid(empty, uid, sizeof uid);
    EXPECT_STREQ(uid, "0");
}

// RFC 1939: a unique-id is 1 to 70 characters of 0x21-0x7E. Names made of those, '%' aside,
// keep their id as it always was; any other name is written with "%XX" for the bytes outside
// the range and for its '%', so that every '%' of an id begins an escape.
TEST_F(Listings, UniqueIdsOfEveryNameAreValid) {
    struct Case {
        std::string name;
        const char *want;
    };
    // All rows use key 0x1F, hence the ending 1F. The last name is 19 characters, the most
    // file_name keeps: its 18 blanks become 54 characters. Even with an eight-digit key that makes
    // 62, which fits uid[64] with its terminator.
    const Case cases[] = {
        {"!ABC1234.CNM", "ABC1234.CNM1F"},
        {"XA\\B.CNM", "A\\B.CNM1F"}, // ordinary: unchanged, '\\' included
        {"XA\\B%20.CNM", "A\\B%2520.CNM1F"}, // a '%' is escaped: this is no escaped blank
        {"Xsp ace.CNM", "sp%20ace.CNM1F"},
        {"X%20ace.CNM", "%2520ace.CNM1F"},
        {"X% ace.CNM", "%25%20ace.CNM1F"},
        {"Xa\tb\x7f\x80\xff.CNM", "a%09b%7F%80%FF.CNM1F"},
        {"X" + std::string(18, ' '), "%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%201F"},
    };
    for (const auto &c : cases) {
        MessageEntry e{};
        std::snprintf(e.file_name, sizeof e.file_name, "%s", c.name.c_str());
        e.uid_key = 0x1F;
        char uid[64];
        format_uid(e, uid, sizeof uid);
        EXPECT_STREQ(uid, c.want) << "name " << c.name;
        const size_t length = std::strlen(uid);
        EXPECT_TRUE(length >= 1 && length <= 70) << uid;
        // Bytes from 0x80 up fail this check whether char is signed (negative, below 0x21) or
        // unsigned (above 0x7E).
        for (const char *p = uid; *p; ++p)
            EXPECT_TRUE(*p >= 0x21 && *p <= 0x7E) << "byte " << int(static_cast<unsigned char>(*p)) << " in " << uid;
    }
    // The listing of every message shows the same ids.
    drop.write("Xsp ace.CNM", "Subject: x\r\n\r\n");
    ASSERT_EQ(scan(), 1);
    conn.sent.clear();
    EXPECT_TRUE(uidl_all(*s));
    char uid[64];
    // The key comes from the scan, so the expected line is built with format_uid; the fixed prefix
    // checked below keeps the test from merely comparing format_uid with itself.
    format_uid(visible(3), uid, sizeof uid);
    EXPECT_NE(conn.sent.find(std::string("\r\n4 ") + uid + "\r\n"), std::string::npos) << conn.sent;
    EXPECT_EQ(std::string(uid).rfind("sp%20ace.CNM", 0), 0u) << uid;
}

// Undoes format_uid's escaping of the name part; every '%' must begin "%XX".
std::string unescape(const std::string &id) {
    std::string out;
    for (size_t i = 0; i < id.size(); i++) {
        if (id[i] != '%') {
            out += id[i];
            continue;
        }
        // Both digits must lie inside the id. EXPECT is used because ASSERT cannot return from a
        // function that yields a string.
        EXPECT_LE(i + 2, id.size() - 1) << id;
        out += static_cast<char>(std::stoi(id.substr(i + 1, 2), nullptr, 16));
        // Skipping both digits means decoded text is not decoded again: "%2520" gives "%20", not a
        // blank.
        i += 2;
    }
    return out;
}

// Ids of ordinary names are pinned: clients keep them between versions and would fetch
// every message again if one changed. Every id reads back to its own name, so names that
// differ only in how a blank is written get different ids.
TEST_F(Listings, UniqueIdsAreOldForOrdinaryNamesAndReadBackToTheirName) {
    struct Case {
        std::string name;
        uint32_t key;
        const char *want;
    };
    // The row of punctuation is longer than file_name holds, so its id stops after "<=", the 19th
    // character of the name, and the key follows.
    const Case cases[] = {
        {"!ABC1234.CNM", 0x5A3, "ABC1234.CNM5A3"},
        {"2TK2WEVC.CNM", 0x58A5E05F, "TK2WEVC.CNM58A5E05F"},
        {"00000001.CNM", 0, "0000001.CNM0"},
        {"XA~!#&'()*+,-./:;<=>?@[]^_`{|}", 0xFFFFFFFF, "A~!#&'()*+,-./:;<=FFFFFFFF"},
        {"SP X.CNM", 0x58A5E05F, "P%20X.CNM58A5E05F"},
        {"SP%20X.CNM", 0x58A5E05F, "P%2520X.CNM58A5E05F"},
        {"S%.CNM", 0x10, "%25.CNM10"},
        {"S\x80%41.CNM", 0x10, "%80%2541.CNM10"},
    };
    for (const auto &c : cases) {
        MessageEntry e{};
        std::snprintf(e.file_name, sizeof e.file_name, "%s", c.name.c_str());
        e.uid_key = c.key;
        char uid[64];
        format_uid(e, uid, sizeof uid);
        EXPECT_STREQ(uid, c.want) << "name " << c.name;
        char key[16];
        std::snprintf(key, sizeof key, "%X", c.key);
        std::string id = uid;
        // Guards the unsigned subtraction below. Nothing separates name from key, so the key is
        // cut off by its length: "ABC1234.CNM5A3" loses 3 characters.
        ASSERT_GE(id.size(), std::strlen(key)) << id;
        // Compared with e.file_name rather than c.name, because the copy may have been cut short.
        EXPECT_EQ(unescape(id.substr(0, id.size() - std::strlen(key))), std::string(e.file_name + 1))
            << "id " << id << " reads back to the name";
    }
}

TEST_F(Listings, FailedWriteIsReported) {
    conn.fail_after_bytes = 0;
    EXPECT_FALSE(list_all(*s));
    EXPECT_EQ(s->state(), STATE_ABORT);
}

TEST_F(Listings, XlstTable) {
    settings_set_text(settings().myname, "pop.example.org");
    struct Case {
        const char *argument;
        std::string want;
    };
    // Header names match in any case but are sent as the message spells them. Each continuation
    // line repeats the message number and keeps its leading tab or blank. Message 3 answers with
    // B.CNM's subject, and its Message-ID is built from the file name and myname. A bad number is
    // reported between "+OK" and the closing ".", and the call still returns 1.
    const Case cases[] = {
        {"XLST subject", crlf({"+OK", "1 Subject: first", "2 subject: second", "3 subject: second", "."})},
        {"XLST Received", crlf({"+OK", "1 Received: a", "1 \tb", "1  c", "."})},
        {"XLST subject 2", crlf({"+OK", "2 subject: second", "."})},
        {"XLST message-id", crlf({"+OK", "3 Message-ID: <f.txt@pop.example.org>", "."})},
        {"XLST to 9", crlf({"+OK", "-ERR No such message.", "."})},
        {"XLST to 0", crlf({"+OK", "-ERR No such message.", "."})},
    };
    for (const auto &c : cases) {
        conn.sent.clear();
        EXPECT_EQ(xlst_listing(*s, c.argument, s->mail_directory()), 1) << c.argument;
        EXPECT_EQ(conn.sent, c.want) << c.argument;
    }
    // Done only after the table, whose rows need message 2 undeleted.
    visible(1).flags |= MSG_DELETED;
    conn.sent.clear();
    EXPECT_EQ(xlst_listing(*s, "XLST subject 2", s->mail_directory()), 1);
    EXPECT_EQ(conn.sent, crlf({"+OK", "-ERR Deleted message.", "."}));
    conn.sent.clear();
    EXPECT_EQ(xlst_listing(*s, "XLST subject", s->mail_directory()), 1);
    EXPECT_EQ(conn.sent, crlf({"+OK", "1 Subject: first", "-ERR Deleted message.", "."})) << "the listing stops";
}

TEST_F(Listings, XlstWithoutMessages) {
    drop.write("!ABC1234.CNM", "");
    s->profile_flags() &= ~PROFILE_SHOW_READ;
    ::unlink(drop.file("B.CNM").c_str());
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(s->message_count(), 0);
    conn.sent.clear();
    EXPECT_EQ(xlst_listing(*s, "XLST subject", s->mail_directory()), 1);
    // With no messages the error takes the place of "+OK" and no "." follows, unlike the errors
    // for a single number.
    EXPECT_EQ(conn.sent, "-ERR No messages.\r\n");
}

} // namespace
} // namespace cp::test
