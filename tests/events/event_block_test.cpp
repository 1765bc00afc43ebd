// The EventBlock as an extension built for this platform finds it: on the 64-bit build the
// same version number comes with a bigger block, which only its size field tells apart.
#include <gtest/gtest.h>

#include <cstddef>

#include "corvane/events.h"
#include "record/session.h"

namespace cp {
namespace {

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
static_assert(sizeof(EventBlock) == 1696, "the 64-bit EventBlock is 1696 bytes");

TEST(EventBlock, SixtyFourBitOffsets) {
    struct Case {
        const char *field;
        size_t offset, want;
    } cases[] = {
        {"session", offsetof(EventBlock, session), 8},
        {"callbacks", offsetof(EventBlock, callbacks), 16},
        {"state", offsetof(EventBlock, state), 24},
        {"conn_flags", offsetof(EventBlock, conn_flags), 32},
        {"peer_address_ptr", offsetof(EventBlock, peer_address_ptr), 48},
        {"username", offsetof(EventBlock, username), 56},
        {"mail_directory", offsetof(EventBlock, mail_directory), 312},
        {"profile_flags", offsetof(EventBlock, profile_flags), 568},
        {"line_size", offsetof(EventBlock, line_size), 580},
        {"line_ptr", offsetof(EventBlock, line_ptr), 584},
        {"response", offsetof(EventBlock, response), 592},
        {"current_message", offsetof(EventBlock, current_message), 1616},
        {"message_file_ptr", offsetof(EventBlock, message_file_ptr), 1624},
        {"selector_flags", offsetof(EventBlock, selector_flags), 1632},
        {"from_selector_ptr", offsetof(EventBlock, from_selector_ptr), 1640},
        {"since_date_ptr", offsetof(EventBlock, since_date_ptr), 1672},
        {"selector_number", offsetof(EventBlock, selector_number), 1680},
        {"apop_timestamp_ptr", offsetof(EventBlock, apop_timestamp_ptr), 1688},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.offset, c.want) << c.field;
}
#endif

TEST(EventBlock, SessionFillsVersionAndTheSizeOfThisBuild) {
    PopSession *s = session_create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->event_block.version, static_cast<uint32_t>(CP_EVENT_BLOCK_VERSION));
    EXPECT_EQ(s->event_block.size, static_cast<uint32_t>(CP_EVENT_BLOCK_SIZE));
    EXPECT_EQ(s->event_block.size, sizeof(EventBlock));
    session_release(s);
}

} // namespace
} // namespace cp

namespace cp {
namespace {

// An IPv4 client's text stays in the record's 29-byte buffer and the block points there, as
// it always has; an IPv6 client's longer text has its own buffer, which the block points at.
TEST(EventBlock, PeerAddressOfEitherFamily) {
    struct Case {
        const char *peer;
        bool in_ipv4_buffer;
    } cases[] = {
        {"10.1.2.3", true},
        {"255.255.255.255", true},
        {"::1", false},
        {"2001:db8:85a3:8d3:1319:8a2e:370:7348", false},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    };
    for (const Case &c : cases) {
        PopSession *s = session_create();
        ASSERT_NE(s, nullptr);
        session_set_peer(s, c.peer);
        ASSERT_NE(s->event_block.peer_address_ptr, nullptr) << c.peer;
        EXPECT_STREQ(s->event_block.peer_address_ptr, c.peer);
        EXPECT_STREQ(s->peer_text, c.peer);
        if (c.in_ipv4_buffer) {
            EXPECT_EQ(s->event_block.peer_address_ptr, s->peer_address) << c.peer;
            EXPECT_STREQ(s->peer_address, c.peer);
        } else {
            EXPECT_EQ(s->event_block.peer_address_ptr, s->peer_text) << c.peer;
            EXPECT_STREQ(s->peer_address, "") << c.peer << ": nothing IPv6 in the IPv4 buffer";
        }
        session_release(s);
    }
    static_assert(sizeof(PopSession::peer_address) == 30, "the IPv4 buffer keeps its size");
    static_assert(sizeof(PopSession::peer_text) >= TCP_PEER_TEXT_SIZE, "room for every IPv6 text");
    static_assert(CP_PEER_ADDRESS_SIZE >= TCP_PEER_TEXT_SIZE, "the SDK names a size every peer text fits");
}

} // namespace
} // namespace cp
