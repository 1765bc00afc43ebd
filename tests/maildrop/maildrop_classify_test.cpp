// Classification: the X-VZFLAGS: record rebuilt from small fixture messages, and the
// header-line helpers it rests on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "maildrop/classify.h"
#include "maildrop/message_entry.h"

namespace cp {
namespace {

// A message in memory as a FILE.
struct MemFile {
    // The stream reads straight from text_ and not from a copy, so text_ must stay alive and
    // unchanged while file is open.
    explicit MemFile(const std::string &text) : text_(text) {
        // fmemopen may refuse a size of zero, so an empty text falls back to an empty temporary
        // file; either way the first read meets end of file.
        file = fmemopen(text_.empty() ? nullptr : text_.data(), text_.size(), "rb");
        if (!file)
            file = std::tmpfile();
    }
    // The destructor body runs ahead of the members' own destructors, so the stream is closed
    // while its buffer still exists.
    ~MemFile() { std::fclose(file); }
    std::string text_;
    FILE *file;
};

// An empty string in the list becomes a bare CR LF, the line that ends the header; a list without
// one gives a message that stops inside its header.
std::string msg(const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &l : lines)
        out += l + "\r\n";
    return out;
}

// Each constant is a single bit of vz_flags, so an expected value is the OR of them. They are
// spelled out here as numbers, so a bit that moves in the classifier fails the table.
constexpr uint32_t HAS_FILE = 0x1, UUENCODED = 0x2, VZENC = 0x4, ALTERNATIVE = 0x100, HTML = 0x200,
                   CIRCULATE = 0x400, RFC822 = 0x800, CONFIRM = 0x2000, RTF = 0x10000, CS = 0x20000,
                   MIME = 0x80000, URGENT = 0x400000, BINHEX = 0x800000, TRANSPORTED = 0x2000000,
                   ENCLOSURE = 0x8000000, MULTIPART = 0x20000000, ENRICHED = 0x40000000;

TEST(Classify, Table) {
    struct Case {
        const char *name;
        std::string text;
        // The whole flag word, compared for equality: a bit set by mistake fails the case just as
        // a missing one does.
        uint32_t want;
    };
    const Case cases[] = {
        {"multipart/alternative, body not read",
         msg({"Content-Type: multipart/alternative; boundary=x", "", "begin 644 a.bin"}), MULTIPART | ALTERNATIVE},
        {"multipart/mixed", msg({"Content-Type: Multipart/Mixed"}), MULTIPART},
        {"html", msg({"Content-Type: text/html; charset=utf-8"}), HTML},
        {"enriched", msg({"content-type: TEXT/ENRICHED"}), ENRICHED},
        {"rtf type", msg({"Content-Type: text/rtf"}), RTF},
        {"x-rtf type", msg({"Content-Type: text/x-rtf"}), RTF},
        {"rfc822", msg({"Content-Type: message/rfc822"}), RFC822},
        {"rtf in body", msg({"Subject: a", "", "x", "{\\rtf1 hello"}), RTF},
        {"uuencoded third body line", msg({"Subject: a", "", "one", "two", "begin 644 file.zip", "M"}),
         UUENCODED | ENCLOSURE},
        {"Begin with a capital does not count", msg({"Subject: a", "", "Begin 644 file.zip"}), 0},
        {"begin without a mode does not count", msg({"Subject: a", "", "begin the story"}), 0},
        {"begin after 20 body lines is not seen",
         msg({"S: a", "", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17",
              "18", "19", "20", "begin 644 x"}),
         0},
        {"binhex marker", msg({"Subject: a", "", "(This file must be converted with BinHex 4.0)"}), BINHEX | ENCLOSURE},
        {"header flags",
         msg({"X-File: a", "X-VZUUE: 1", "X-VZENC: 1", "X-CS: 1", "X-BinHex: 1", "X-Enclosure-Info: 1",
              "X-VZ-Circulate-To: x"}),
         HAS_FILE | UUENCODED | VZENC | CS | BINHEX | ENCLOSURE | CIRCULATE},
        {"priority urgent", msg({"Priority: Urgent"}), URGENT},
        {"x-priority 1", msg({"X-Priority: 1"}), URGENT},
        {"x-priority 3", msg({"X-Priority: 3"}), 0},
        {"transported", msg({"Received: from a", "Received: from b", "Return-Path: <a@b>"}), TRANSPORTED},
        {"X-VZFLAGS then MIME-Version", msg({"X-VZFLAGS: 4 0 0 ABC.CNM", "MIME-Version: 1.0"}), 0x80004},
        {"MIME-Version then X-VZFLAGS", msg({"MIME-Version: 1.0", "X-VZFLAGS: 4 0 0 ABC.CNM"}), 4},
        {"folded content type", msg({"Content-Type:", "\tmultipart/alternative;", " boundary=x"}),
         MULTIPART | ALTERNATIVE},
        {"name with blanks before the colon", msg({"MIME-Version  : 1.0"}), MIME},
        {"confirm requested", msg({"X-Confirm-Reading-To: a@b"}), CONFIRM},
        {"confirm with resent-from", msg({"X-Confirm-Reading-To: a@b", "Resent-From: c@d"}), 0},
        {"confirm, resent, circulated", msg({"X-VZRQC: 1", "Resent-From: c@d", "X-VZ-Circulate-To: e"}),
         CONFIRM | CIRCULATE},
        {"LF line ends", "Content-Type: text/html\n\nbody\n", HTML},
        {"empty file", "", 0},
        {"header only, no end", "MIME-Version: 1.0", MIME},
    };
    for (const auto &c : cases) {
        MemFile f(c.text);
        VzFlagsRecord r{};
        // The result 1 means the message was classified, which holds for an empty file as well. A
        // failure ends the test here, since the flags would then say nothing.
        ASSERT_EQ(classify_message(f.file, r), 1) << c.name;
        EXPECT_EQ(static_cast<uint32_t>(r.vz_flags), c.want) << c.name << std::hex << " got 0x" << r.vz_flags;
    }
}

// A message that starts with a control byte or with "smf-71" is turned down with 0, and the
// caller's record must come back as it went in.
TEST(Classify, UnclassifiableMessagesLeaveTheRecord) {
    for (const std::string &text : {std::string("\x03garbage\r\n\r\n"), std::string("smf-71 whatever\r\n")}) {
        MemFile f(text);
        VzFlagsRecord r{};
        // A non-zero start value, so that a record reset to zero on the way out would be noticed.
        r.vz_flags = 77;
        EXPECT_EQ(classify_message(f.file, r), 0);
        EXPECT_EQ(r.vz_flags, 77);
    }
}

TEST(Classify, VzFlagsValueTable) {
    struct Case {
        const char *value;
        int32_t flags;
        // The second number is cut to a signed 8-bit value and then widened to 16 bits: 300 is
        // 0x12C and leaves 0x2C, or 44, while -1 becomes 0xFFFF.
        uint16_t value2;
        // The third number loses its low byte: 1000 is 0x3E8 and leaves 0x300, or 768; 511 leaves
        // 256 and 3 leaves 0.
        int32_t value3;
        const char *name;
    };
    // Fields missing at the end stay zero or empty, so "7 2" is valid. The name is cut to 14
    // characters, and blanks after it are kept as part of it.
    const Case cases[] = {
        {"4 0 0 ABC.CNM", 4, 0, 0, "ABC.CNM"},
        {"132 5 1000 A1234567.CNM", 132, 5, 768, "A1234567.CNM"},
        {"1 -1 511 X", 1, 0xFFFF, 256, "X"},
        {"1 300 0 X", 1, 44, 0, "X"}, // 300 as a signed 8-bit number
        {"7", 7, 0, 0, ""},
        {"7 2", 7, 2, 0, ""},
        {"7 2 3", 7, 2, 0, ""},
        {"7 2 300 ", 7, 2, 256, ""},
        {"-2147483520 0 0 N", static_cast<int32_t>(0x80000080u), 0, 0, "N"},
        {"1 2 3 A-VERY-LONG-NAME-OF-MORE-THAN-14", 1, 2, 0, "A-VERY-LONG-NA"},
        {"1 2 3 NAME.CNM      ", 1, 2, 0, "NAME.CNM      "},
        {"junk", 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        VzFlagsRecord r{};
        parse_vzflags_value(c.value, r);
        EXPECT_EQ(r.vz_flags, c.flags) << c.value;
        EXPECT_EQ(r.value2, c.value2) << c.value;
        EXPECT_EQ(r.value3, c.value3) << c.value;
        EXPECT_STREQ(r.name, c.name) << c.value;
    }
}

TEST(Classify, UnfoldedHeaderLines) {
    MemFile f("A: one\r\n two\r\n\tthree\r\nB: x\r\n\r\nbody");
    char line[64];
    // 6 characters of "A: one", 4 of " two" and 6 of "\tthree": the line ends go, but the blank or
    // tab that starts a continuation stays.
    EXPECT_EQ(read_unfolded_header_line(f.file, line, sizeof line), 16);
    EXPECT_STREQ(line, "A: one two\tthree");
    EXPECT_EQ(read_unfolded_header_line(f.file, line, sizeof line), 4);
    EXPECT_STREQ(line, "B: x");
    EXPECT_EQ(read_unfolded_header_line(f.file, line, sizeof line), 0) << "the empty line";
    // Finding a continuation means looking at the first character of the next line; that character
    // must still be there for whoever reads the body.
    EXPECT_EQ(std::getc(f.file), 'b') << "positioned at the body";

    MemFile big(std::string(100, 'x') + "\r\nY: 1\r\n");
    char small[10];
    // Ten bytes hold nine characters and the terminator. The other 91 are read and thrown away, so
    // the next call starts at "Y: 1" and not in the middle of the long line.
    EXPECT_EQ(read_unfolded_header_line(big.file, small, sizeof small), 9) << "extra characters dropped";
    EXPECT_STREQ(small, "xxxxxxxxx");
    EXPECT_EQ(read_unfolded_header_line(big.file, small, sizeof small), 4);
    EXPECT_STREQ(small, "Y: 1");

    // A lone CR is text: a line of CRs does not end the header, as no other reader takes it so.
    MemFile lone("A: 1\r\n\r\r\nB: 2\r\n\r\nbody");
    EXPECT_EQ(read_unfolded_header_line(lone.file, line, sizeof line), 4);
    // The CR LF is taken off and the CR before it stays, so the length is 1. A result of 0 here
    // would end the header early and hide B.
    EXPECT_EQ(read_unfolded_header_line(lone.file, line, sizeof line), 1);
    EXPECT_STREQ(line, "\r");
    EXPECT_EQ(read_unfolded_header_line(lone.file, line, sizeof line), 4);
    EXPECT_STREQ(line, "B: 2");
    EXPECT_EQ(read_unfolded_header_line(lone.file, line, sizeof line), 0);
}

// The line is cut in two at its first colon, so "A:b:c" gives "b:c". A line that starts with a
// blank is a continuation and has no name. An empty value is an empty string, not null.
TEST(Classify, SplitHeaderLine) {
    struct Case {
        const char *line;
        const char *name;  // null: no value
        const char *value;
    };
    const Case cases[] = {
        {"Subject: hello\r\n", "Subject", "hello"},
        {"Subject \t: \t hello", "Subject", "hello"},
        {"Empty:", "Empty", ""},
        {" folded: x", nullptr, nullptr},
        {"no colon", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"A:b:c", "A", "b:c"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        // The split ends the name inside the caller's buffer, so it needs a writable copy and not
        // the literal itself.
        std::snprintf(buffer, sizeof buffer, "%s", c.line);
        char *value = split_header_line(buffer);
        if (!c.name) {
            EXPECT_EQ(value, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(value, nullptr) << c.line;
        EXPECT_STREQ(buffer, c.name) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
}

} // namespace
} // namespace cp
