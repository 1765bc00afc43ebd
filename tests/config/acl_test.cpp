// The connection control list: file lines, normalisation, lookups, legacy entries and the
// file round trip.
#include <arpa/inet.h>

#include "config/acl.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

// Checks the connection control list from a single text line up to the saved file. ip, range_of
// and list_of convert between dotted text and stored entries, so that lists and expectations can
// be written as readable lines. acl_lookup reports whether an entry covers an address and hands
// out that entry's flags; among overlapping entries the narrowest decides, and list order decides
// between equals. The file tests use the fixture's fresh base directory, where acl_load replaces
// the list and acl_save replaces the file.
uint32_t ip(const char *dotted) { return inet_addr(dotted); }

// Gives one address for a single entry and "from - to" for a range. Two addresses of 15
// characters, the " - " and the terminator need 34 bytes, so 40 are enough.
std::string range_of(const AclEntry &e) {
    char text[40];
    acl_format_range(e, text, sizeof text);
    return text;
}

struct ParseCase {
    const char *line;
    bool taken;
    uint32_t flags;
    const char *range;
    const char *comment;
};

TEST(AclParse, Lines) {
    // A line is a flags number, a blank, one or two addresses and an optional comment. The comment
    // starts after the first ';' and loses its leading blanks, so "; a;b" gives "a;b". An
    // unreadable address does not refuse the line: inet_addr answers all ones for it, which prints
    // as 255.255.255.255.
    const ParseCase cases[] = {
        {"1 10.0.0.1 10.0.0.9", true, 1, "10.0.0.1 - 10.0.0.9", ""},
        {"1 10.0.0.9 10.0.0.1", true, 1, "10.0.0.1 - 10.0.0.9", ""}, // swapped into order
        {"6 192.168.1.7", true, 6, "192.168.1.7", ""},
        {"2 10.0.0.5; office printer", true, 2, "10.0.0.5", "office printer"},
        {"2 10.0.0.5 ;  spaced", true, 2, "10.0.0.5", "spaced"},        // blank before ';'
        {"1 10.0.0.0   10.0.0.255", true, 1, "10.0.0.0 - 10.0.0.255", ""},
        {"1 10.0.0.1 10.0.0.2 extra", true, 1, "10.0.0.1 - 10.0.0.2", ""}, // rest ignored
        {"1 1.2.3.4; a;b", true, 1, "1.2.3.4", "a;b"},
        {"1 nonsense", true, 1, "255.255.255.255", ""},                  // as inet_addr reads it
        {"", false, 0, "", ""},
        {"; only a comment", false, 0, "", ""},
        {"10.0.0.1", false, 0, "", ""},                                   // no blank
        {"x 1.2.3.4", true, 0, "1.2.3.4", ""},                           // flags not a number
    };
    for (const ParseCase &c : cases) {
        AclEntry e;
        bool taken = acl_parse_line(c.line, e);
        EXPECT_EQ(taken, c.taken) << "line '" << c.line << "'";
        // The fields mean something only if the line was taken, and a disagreement has already
        // been reported above.
        if (!taken || !c.taken)
            continue;
        EXPECT_EQ(e.flags, c.flags) << "line '" << c.line << "'";
        EXPECT_EQ(range_of(e), c.range) << "line '" << c.line << "'";
        EXPECT_EQ(e.comment, c.comment) << "line '" << c.line << "'";
    }
}

TEST(AclFormat, LineForms) {
    // An upper address of 0 marks a single address, and the line then carries no second one.
    AclEntry single{2, ip("10.0.0.5"), 0, ""};
    EXPECT_EQ(acl_format_line(single), "2 10.0.0.5");
    AclEntry range{1, ip("10.0.0.1"), ip("10.0.0.9"), "lab"};
    EXPECT_EQ(acl_format_line(range), "1 10.0.0.1 10.0.0.9; lab");
    // The 150 characters are cut to 100 on writing.
    AclEntry long_comment{0, ip("1.2.3.4"), 0, std::string(150, 'c')};
    EXPECT_EQ(acl_format_line(long_comment), "0 1.2.3.4; " + std::string(100, 'c'));
    // A comment never breaks the line: a line end in it cannot forge a second entry.
    AclEntry forged{0, ip("1.2.3.4"), 0, "x\n1 0.0.0.0 255.255.255.255"};
    EXPECT_EQ(acl_format_line(forged).find('\n'), std::string::npos);
}

struct LookupCase {
    const char *address;
    int found;
    uint32_t flags;
};

void expect_lookups(const AclList &list, std::initializer_list<LookupCase> cases, const char *what) {
    for (const LookupCase &c : cases) {
        // Preset to a value that no case expects, so that expected flags of 0 prove they were
        // really written.
        uint32_t flags = 0xdead;
        int found = acl_lookup(list, ip(c.address), &flags);
        EXPECT_EQ(found, c.found) << what << ": " << c.address;
        if (c.found) {
            EXPECT_EQ(flags, c.flags) << what << ": " << c.address;
        }
    }
}

// Keeps the order of the lines, which decides between ranges of equal width. Where a caller
// dereferences the result directly, the list lives until the end of that full expression, long
// enough for the lookups in it.
std::unique_ptr<AclList> list_of(std::initializer_list<const char *> lines) {
    std::vector<AclEntry> entries;
    for (const char *line : lines) {
        AclEntry e;
        EXPECT_TRUE(acl_parse_line(line, e)) << line;
        entries.push_back(e);
    }
    auto list = std::make_unique<AclList>();
    list->replace(std::move(entries));
    return list;
}

TEST(AclLookup, SingleAddressBeatsRangeInEitherOrder) {
    expect_lookups(*list_of({"0 10.0.0.5", "1 10.0.0.0 10.0.0.255"}),
                   {{"10.0.0.5", 1, 0}, {"10.0.0.6", 1, 1}, {"10.0.1.1", 0, 0}}, "single first");
    expect_lookups(*list_of({"1 10.0.0.0 10.0.0.255", "0 10.0.0.5"}),
                   {{"10.0.0.5", 1, 0}, {"10.0.0.6", 1, 1}}, "range first");
}

TEST(AclLookup, NarrowestRangeDecides) {
    expect_lookups(*list_of({"0 10.0.0.0 10.255.255.255", "1 10.1.0.0 10.1.255.255"}),
                   {{"10.1.2.3", 1, 1}, {"10.2.3.4", 1, 0}}, "wide then narrow");
    expect_lookups(*list_of({"1 10.1.0.0 10.1.255.255", "0 10.0.0.0 10.255.255.255"}),
                   {{"10.1.2.3", 1, 1}, {"10.2.3.4", 1, 0}}, "narrow then wide");
}

TEST(AclLookup, EqualWidthFirstWins) {
    expect_lookups(*list_of({"4 10.0.0.0 10.0.0.15", "1 10.0.0.8 10.0.0.23"}), {{"10.0.0.10", 1, 4}}, "4 first");
    expect_lookups(*list_of({"1 10.0.0.8 10.0.0.23", "4 10.0.0.0 10.0.0.15"}), {{"10.0.0.10", 1, 1}}, "1 first");
}

TEST(AclLookup, WholeSpaceAndEmptyList) {
    expect_lookups(*list_of({"1 0.0.0.0 255.255.255.255", "2 192.168.0.0 192.168.255.255", "0 8.8.8.8"}),
                   {{"1.2.3.4", 1, 1}, {"255.255.255.254", 1, 1}, {"192.168.3.3", 1, 2}, {"8.8.8.8", 1, 0}},
                   "whole space");
    AclList empty;
    uint32_t flags = 77;
    EXPECT_EQ(acl_lookup(empty, ip("1.2.3.4"), &flags), 0);
    // The flags pointer may be null when just the answer matters.
    EXPECT_EQ(acl_lookup(empty, ip("1.2.3.4"), nullptr), 0);
}

TEST(AclLegacy, ZeroOctetsWiden) {
    struct Case {
        const char *value;
        const char *range;
    } cases[] = {
        {"192.168.0.0", "192.168.0.0 - 192.168.255.255"},
        {"10.0.5.0", "10.0.5.0 - 10.255.5.255"},
        {"10.1.2.3", "10.1.2.3"},
        {"0.0.0.0", "0.0.0.0 - 255.255.255.255"},
        {"garbage", "255.255.255.255"},
    };
    for (const Case &c : cases) {
        AclList list;
        acl_add_legacy(list, c.value, ACL_REFUSE);
        auto entries = list.entries();
        // Must stop the test on failure, since front() on an empty list is undefined.
        ASSERT_EQ(entries->size(), 1u) << c.value;
        EXPECT_EQ(range_of(entries->front()), c.range) << c.value;
        EXPECT_EQ(entries->front().flags, ACL_REFUSE) << c.value;
    }
}

// Gives the file tests the fixture's base directory; AclParse, AclLookup and the others do without
// it.
class AclFileTest : public ConfigTest {};

TEST_F(AclFileTest, LoadReadsFileInOrderFromBaseDirectory) {
    // The empty line and the one without a blank are passed over without ending the load, which
    // leaves two entries. The first line also has a carriage return and its range reversed.
    write("CORVANEP.ACL", "1 10.0.0.9 10.0.0.1\r\n\n#no-blank-no-entry\n2 10.0.0.5; desk\n");
    AclList list;
    ASSERT_EQ(acl_load(list, "CORVANEP.ACL"), 1);
    auto entries = list.entries();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ(range_of((*entries)[0]), "10.0.0.1 - 10.0.0.9");
    EXPECT_EQ((*entries)[1].comment, "desk");
    // A full name is taken as it stands.
    AclList again;
    EXPECT_EQ(acl_load(again, path("CORVANEP.ACL").c_str()), 1);
    EXPECT_EQ(again.entries()->size(), 2u);
}

TEST_F(AclFileTest, MissingFileEmptiesList) {
    AclList list;
    // The list must hold something first, otherwise an empty result would not show that the load
    // cleared it.
    acl_add_legacy(list, "1.2.3.4", 1);
    EXPECT_EQ(acl_load(list, "CORVANEP.ACL"), 0);
    EXPECT_TRUE(list.entries()->empty());
}

TEST_F(AclFileTest, SaveThenLoadKeepsEntries) {
    auto owned = list_of({"1 10.0.0.1 10.0.0.9", "2 10.0.0.5", "4 172.16.0.0 172.31.255.255"});
    AclList &list = *owned;
    // A copy is edited and then installed with replace; the entries in the list are not changed in
    // place.
    std::vector<AclEntry> entries = *list.entries();
    entries[0].comment = std::string(150, 'z');
    entries[1].comment = "front desk";
    list.replace(entries);
    ASSERT_EQ(acl_save(list, "CORVANEP.ACL"), 1);
    // Only the written line is cut to 100 characters. The local entries keep all 150, hence the
    // substr in the comparison below.
    EXPECT_EQ(read("CORVANEP.ACL"), "1 10.0.0.1 10.0.0.9; " + std::string(100, 'z') +
                                        "\n2 10.0.0.5; front desk\n4 172.16.0.0 172.31.255.255\n");
    AclList loaded;
    ASSERT_EQ(acl_load(loaded, "CORVANEP.ACL"), 1);
    auto got = loaded.entries();
    ASSERT_EQ(got->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*got)[i].flags, entries[i].flags) << i;
        EXPECT_EQ((*got)[i].from, entries[i].from) << i;
        EXPECT_EQ((*got)[i].to, entries[i].to) << i;
        EXPECT_EQ((*got)[i].comment, entries[i].comment.substr(0, 100)) << i;
    }
}

TEST_F(AclFileTest, SaveFailureLeavesOldFile) {
    auto owned = list_of({"1 1.2.3.4"});
    AclList &list = *owned;
    // The directory does not exist, so the save has nowhere to create its file and reports 0.
    EXPECT_EQ(acl_save(list, (base_ + "/no/such/dir/CORVANEP.ACL").c_str()), 0);
    write("CORVANEP.ACL", "2 5.6.7.8\n");
    // The live file is replaced, never written in place, and no temporary copy is left.
    ASSERT_EQ(acl_save(list, "CORVANEP.ACL"), 1);
    EXPECT_EQ(read("CORVANEP.ACL"), "1 1.2.3.4\n");
    size_t files = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(base_))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(AclFileTest, GarbageLoadsWhatItCan) {
    std::string garbage = "1 10.0.0.1\n";
    // The NUL is appended as a character because a literal passed as a C string would end there.
    // The entry before it must still load.
    garbage += std::string("2 10.0.0.2") + '\0' + "junk\n";    // NUL inside a line
    garbage += std::string(1000, 'x') + "\n";                  // over-long line, no blank
    garbage += "\xff\xfe \x80\x81 \x01\n";                     // bytes that are no address
    garbage += std::string(300, ' ') + "\n";                   // blanks only, longer than a read
    garbage += "4 10.0.0.4";                                   // last line without its end
    write("CORVANEP.ACL", garbage);
    AclList list;
    // Bad lines do not make the load fail. The lookups below show that the entries before, between
    // and after them arrive; how many entries the garbage itself adds is left open.
    ASSERT_EQ(acl_load(list, "CORVANEP.ACL"), 1);
    uint32_t flags = 0;
    EXPECT_EQ(acl_lookup(list, ip("10.0.0.1"), &flags), 1);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(acl_lookup(list, ip("10.0.0.2"), &flags), 1);
    EXPECT_EQ(flags, 2u);
    EXPECT_EQ(acl_lookup(list, ip("10.0.0.4"), &flags), 1);
    EXPECT_EQ(flags, 4u);
}

TEST(AclList, ReplaceDoesNotDisturbSnapshots) {
    auto owned = list_of({"1 1.1.1.1"});
    AclList &list = *owned;
    // The snapshot keeps its own hold on the old entries, so a reader can finish with them after
    // the list has been replaced.
    auto before = list.entries();
    list.replace({});
    EXPECT_EQ(before->size(), 1u);
    EXPECT_TRUE(list.entries()->empty());
}

} // namespace
} // namespace cp::test
