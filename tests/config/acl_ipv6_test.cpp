// IPv6 entries of the connection control list: file lines (address, range, prefix), lookups
// that keep each family to its own entries, the file round trip beside IPv4 entries, and the
// entry dialog's reading of IPv6 fields.
#include <arpa/inet.h>

#include "config/acl.h"
#include "config/ui/config_ui_acl.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

std::string range_of(const AclEntry &e) {
    char text[ACL_RANGE_TEXT_SIZE];
    acl_format_range(e, text, sizeof text);
    return text;
}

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

// The flags the list gives a client address of either family; -1 when no entry applies.
long lookup(const AclList &list, const char *address) {
    TcpAddress a{};
    EXPECT_EQ(tcp_string_to_address(address, &a), 1) << address;
    uint32_t flags = 0;
    return acl_lookup_address(list, a, &flags) == 1 ? static_cast<long>(flags) : -1;
}

TEST(AclIpv6, Lines) {
    struct Case {
        const char *line;
        bool taken;
        const char *range;   // display form
        const char *written; // acl_format_line of what was read
    } cases[] = {
        {"1 2001:db8::1", true, "2001:db8::1", "1 2001:db8::1"},
        {"1 2001:DB8:0:0::0001 2001:db8::ff; lab", true, "2001:db8::1 - 2001:db8::ff", "1 2001:db8::1 2001:db8::ff; lab"},
        {"1 2001:db8::ff 2001:db8::1", true, "2001:db8::1 - 2001:db8::ff", "1 2001:db8::1 2001:db8::ff"}, // put in order
        {"4 2001:db8:1::/48", true, "2001:db8:1::/48", "4 2001:db8:1::/48"},
        {"4 2001:db8:1:2:3::9/48", true, "2001:db8:1::/48", "4 2001:db8:1::/48"}, // host bits cleared
        {"1 ::/0", true, "::/0", "1 ::/0"},
        {"0 ::1 ;  loopback", true, "::1", "0 ::1; loopback"},
        {"1 ::ffff:10.0.0.1", true, "::ffff:10.0.0.1", "1 ::ffff:10.0.0.1"},
        // Text that is no IPv6 address makes no entry (where dotted text reads as inet_addr does).
        {"1 2001:db8::g", false, "", ""},
        {"1 2001:db8::/129", false, "", ""},
        {"1 2001:db8::/", false, "", ""},
        {"1 2001:db8::/32 2001:db9::", false, "", ""}, // a prefix has no last address
        {"1 2001:db8:: 2001:db9::/32", false, "", ""},
        {"1 2001:db8:: 10.0.0.1", false, "", ""},      // one family per entry
        {"1 2001:db8::1%eth0", false, "", ""},
    };
    for (const auto &c : cases) {
        AclEntry e;
        EXPECT_EQ(acl_parse_line(c.line, e), c.taken) << c.line;
        if (!c.taken)
            continue;
        EXPECT_TRUE(e.ipv6) << c.line;
        EXPECT_EQ(range_of(e), c.range) << c.line;
        EXPECT_EQ(acl_format_line(e), c.written) << c.line;
        AclEntry again;
        ASSERT_TRUE(acl_parse_line(acl_format_line(e).c_str(), again)) << c.line;
        EXPECT_EQ(acl_format_line(again), c.written) << c.line << ": written form reads back as itself";
    }
}

TEST(AclIpv6, LookupsKeepToTheirFamily) {
    const auto owned = list_of({
        "1 ::/0",                                // refuse every IPv6 client...
        "0 2001:db8::/32",                       // ...but this prefix
        "1 2001:db8:bad::/48",                   // in which this narrower one is refused
        "4 2001:db8:bad::7",                     // and one address of it whitelisted
        "6 2001:db8:1::10 2001:db8:1::1f",       // a range narrower than the /32
        "2 0.0.0.0 255.255.255.255",             // every IPv4 client: plaintext allowed
        "0 127.0.0.1",
    });
    const AclList &list = *owned;
    struct Case {
        const char *address;
        long flags;
    } cases[] = {
        {"2001:db9::1", 1},        {"2001:db8::1", 0},        {"2001:db8:bad::1", 1},
        {"2001:db8:bad::7", 4},    {"2001:db8:1::10", 6},     {"2001:db8:1::1f", 6},
        {"2001:db8:1::20", 0},     {"::1", 1},                {"10.0.0.1", 2},
        {"127.0.0.1", 0},          {"::ffff:10.0.0.1", 2}, // an IPv4-mapped client is an IPv4 one
    };
    for (const auto &c : cases)
        EXPECT_EQ(lookup(list, c.address), c.flags) << c.address;

    // IPv4 entries never decide for IPv6 clients, nor IPv6 entries for IPv4 ones.
    EXPECT_EQ(lookup(*list_of({"1 0.0.0.0 255.255.255.255"}), "2001:db8::1"), -1);
    EXPECT_EQ(lookup(*list_of({"1 ::/0"}), "192.0.2.1"), -1);
    EXPECT_EQ(lookup(*list_of({"1 ::ffff:0:0/96"}), "192.0.2.1"), -1);
    // Equal widths: the first in the list wins.
    EXPECT_EQ(lookup(*list_of({"4 2001:db8::/64", "1 2001:db8::/64"}), "2001:db8::5"), 4);
    EXPECT_EQ(lookup(*list_of({"1 2001:db8::/64", "4 2001:db8::/64"}), "2001:db8::5"), 1);
    // The widest possible range and a single address at each end of the space.
    EXPECT_EQ(lookup(*list_of({"1 :: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "4 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}),
                     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
              4);
    EXPECT_EQ(lookup(*list_of({"1 ::/0"}), "::"), 1);
    TcpAddress none{};
    EXPECT_EQ(acl_lookup_address(list, none, nullptr), 0);
}

class AclIpv6File : public ConfigTest {};

TEST_F(AclIpv6File, IPv4LinesAreWrittenAsBeforeBesideIPv6Ones) {
    write("CORVANEP.ACL", "1 10.0.0.9 10.0.0.1; old\n4 2001:db8::/32; new\n2 10.0.0.5\n1 2001:db8::9 2001:db8::1\n");
    AclList list;
    ASSERT_EQ(acl_load(list, "CORVANEP.ACL"), 1);
    ASSERT_EQ(acl_save(list, "CORVANEP.ACL"), 1);
    EXPECT_EQ(read("CORVANEP.ACL"), "1 10.0.0.1 10.0.0.9; old\n4 2001:db8::/32; new\n2 10.0.0.5\n"
                                    "1 2001:db8::1 2001:db8::9\n");
}

TEST(AclIpv6Dialog, Fields) {
    struct Case {
        const char *from;
        const char *to;
        bool accepted;
        const char *range; // display form when accepted
    } cases[] = {
        {"2001:db8::1", "", true, "2001:db8::1"},
        {"2001:db8::1", "2001:db8::9", true, "2001:db8::1 - 2001:db8::9"},
        {"2001:db8::9", "2001:db8::1", true, "2001:db8::9 - 2001:db8::1"}, // kept as entered
        {"2001:db8::/32", "", true, "2001:db8::/32"},
        {"2001:db8::/32", "2001:db8::9", false, nullptr},
        {"2001:db8::1", "2001:db8::/64", false, nullptr},
        {"2001:db8::1", "10.0.0.1", false, nullptr},
        {"2001:db8:::1", "", false, nullptr},
        {"2001:db8::/200", "", false, nullptr},
    };
    for (const auto &c : cases) {
        AclEntry range;
        range.comment = "untouched";
        EXPECT_EQ(acl_dialog_ipv6_range(c.from, c.to, range), c.accepted) << c.from << " / " << c.to;
        EXPECT_EQ(range.comment, "untouched");
        if (!c.accepted) {
            EXPECT_FALSE(range.ipv6) << c.from << " / " << c.to << ": a refused field leaves the entry";
            continue;
        }
        EXPECT_EQ(range_of(range), c.range) << c.from << " / " << c.to;
    }
}

} // namespace
} // namespace cp::test
