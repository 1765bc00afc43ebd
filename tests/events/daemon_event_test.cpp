// daemon_event's answer mapping and the header-addition callbacks extensions use.
#include <gtest/gtest.h>

#include "events/daemon.h"
#include "session/session_callbacks.h"
#include "admission/blacklist.h"
#include "maildrop/message_entry.h"
#include "tests/support/fake_host.h"

namespace cp {
namespace {

class Daemon : public ::testing::Test {
  protected:
    void SetUp() override {
        abuse_lists_reset();
        fill_session_callbacks();
        s = session_create();
        session_set_peer(s, "10.1.2.3");
    }
    void TearDown() override {
        session_release(s);
        abuse_lists_reset();
    }
    test::FakeHost host;
    PopSession *s = nullptr;
};

TEST_F(Daemon, AnswerMapping) {
    struct Case {
        int event, answer, want;
        bool blacklisted;
    };
    const Case cases[] = {
        {CPEVT_CONNECT, -3, -2, true},  {CPEVT_CONNECT, -5, -2, false}, {CPEVT_ADMIT, -1, -2, false},
        {CPEVT_COMMAND, -3, -2, true},  {CPEVT_COMMAND, -5, -5, false}, {CPEVT_UNKNOWN_COMMAND, -1, -1, false},
        {CPEVT_SCAN_FILE, -2, -2, false}, {CPEVT_SCAN, -7, -1, false},  {CPEVT_RETRIEVE, 3, 3, false},
    };
    uint32_t address = 0;
    tcp_string_to_ipv4("10.1.2.3", &address);
    for (const auto &c : cases) {
        abuse_lists_reset();
        host.on_event = [&](int, EventBlock *block, int) {
            block->state = 6; // an extension cannot change the state
            return c.answer;
        };
        s->set_state(STATE_TRANSACTION);
        EXPECT_EQ(daemon_event(*s, c.event, 1), c.want) << "event " << c.event << " answer " << c.answer;
        EXPECT_EQ(s->state(), STATE_TRANSACTION);
        EXPECT_EQ(blacklist_contains(address), c.blacklisted ? 1 : 0) << "event " << c.event;
    }
}

TEST_F(Daemon, HeaderAdditions) {
    const SessionCallbackTable *cb = session_callbacks();
    void *session = s;
    char buffer[256];
    EXPECT_EQ(cb->get_header_lines(session, nullptr, 0), 1) << "empty list";
    EXPECT_EQ(cb->add_header_line(session, "no colon", 0), 0);
    EXPECT_EQ(cb->add_header_line(session, "X-Tag: one\r\n", 1), 1);
    EXPECT_EQ(cb->add_header_line(session, "x-tag: two", 1), 1);
    EXPECT_EQ(cb->add_header_line(session, "X-Other: three", 1), 1);
    EXPECT_EQ(cb->add_header_line(session, "X-TAG:", 1), 1) << "keep 1 with no value changes nothing";
    EXPECT_EQ(cb->get_header_lines(session, nullptr, 0), 41);
    EXPECT_EQ(cb->add_header_line(session, "X-Tag :", 0), 1) << "keep 0 with no value deletes the header";
    ASSERT_EQ(cb->get_header_lines(session, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "X-Other: three\r\n");
    ASSERT_EQ(cb->get_header_lines(session, buffer, 6), 1);
    EXPECT_STREQ(buffer, "X-Oth");
    EXPECT_EQ(cb->add_header_line(nullptr, "A: b", 0), 0);
}

TEST_F(Daemon, MessageCallbacksRejectBadNumbers) {
    const SessionCallbackTable *cb = session_callbacks();
    char text[64] = "junk";
    EXPECT_EQ(cb->get_message_uid(s, 0, text), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(cb->get_message_date(s, 1, nullptr), -1);
    EXPECT_EQ(cb->find_message_by_uid(s, "ABC"), -1);
}

// get_message_file tests a deleted mark before a failed preparation: a deleted entry
// answers 0 even when its file could not be prepared.
TEST_F(Daemon, MessageFileOfADeletedEntryIsZeroEvenWhenPreparingFails) {
    struct Case {
        const char *name;
        uint32_t flags;
        int want;
    };
    const Case cases[] = {
        {"plain message", 0, 1},
        {"deleted plain message", MSG_DELETED, 0},
        {"attached file missing", MSG_ATTACHED_FILE, -1},
        {"deleted, attached file missing", MSG_ATTACHED_FILE | MSG_DELETED, 0},
    };
    std::snprintf(s->mail_directory(), 256, "/nonexistent-corvane-maildrop");
    const SessionCallbackTable *cb = session_callbacks();
    for (const auto &c : cases) {
        del_list(&s->all_messages);
        MessageEntry entry{};
        std::snprintf(entry.file_name, sizeof entry.file_name, "REPORT.TXT");
        std::snprintf(entry.parent_name, sizeof entry.parent_name, "A0000001.CNM");
        entry.flags = c.flags;
        ASSERT_NE(add_list_item_a(&s->all_messages, &entry), nullptr);
        s->messages = &s->all_messages;
        char path[BASE_PATH_MAX] = {};
        EXPECT_EQ(cb->get_message_file(s, 1, path), c.want) << c.name;
    }
}

} // namespace
} // namespace cp
