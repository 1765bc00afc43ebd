// The entry dialog's reading of a dotted address: four parts split at '.', each atoi's low
// 8 bits, in network order; fewer than four parts refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "config/ui/config_ui_acl.h"

namespace cp::test {
namespace {

TEST(AclDialogAddress, FourPartsEachKeptAsOneOctet) {
    struct Case {
        const char *text;
        bool accepted;
        const char *stored; // dotted, when accepted
    } cases[] = {
        {"10.0.0.1", true, "10.0.0.1"},
        {"10.0.0.300", true, "10.0.0.44"},
        {"10.0.0", false, nullptr},
        {"", false, nullptr},
        {"10", false, nullptr},
        {"a.b.c.d", true, "0.0.0.0"},
        {"10..0.1", true, "10.0.0.1"},
        {"10.0.0.1.7", true, "10.0.0.1"},
        {"-1.256.2.3", true, "255.0.2.3"},
        {" 192.168.1.2 ", true, "192.168.1.2"},
    };
    for (const Case &c : cases) {
        uint32_t address = 0x12345678;
        EXPECT_EQ(acl_dialog_address(c.text, address), c.accepted) << c.text;
        if (!c.accepted) {
            EXPECT_EQ(address, 0x12345678u) << c.text << ": a refused text leaves the address";
            continue;
        }
        char dotted[INET_ADDRSTRLEN];
        in_addr in{address};
        ASSERT_NE(inet_ntop(AF_INET, &in, dotted, sizeof dotted), nullptr);
        EXPECT_STREQ(dotted, c.stored) << c.text;
    }
}

} // namespace
} // namespace cp::test
