// Any bytes a client can put into an argument: the parsers and handlers stay within their
// fields and never read or write past a buffer (run under the sanitizers to see the latter).
#include <gtest/gtest.h>

#include <random>

#include "maildrop/message_entry.h"
#include "session/apop.h"
#include "session/commands.h"
#include "session/selectors.h"
#include "tests/session/session_fixture.h"

namespace cp {
namespace {

class RandomInput : public test::SessionFixture {
  protected:
    // An argument as the command loop hands it over: no NUL, at most 192 characters, and
    // biased towards the characters the parsers care about.
    std::string next_argument() {
        static const char kSpecial[] = "(),= \t#+-0123456789UNREADFROMSUBJECTSINCEomit";
        std::uniform_int_distribution<int> length(0, 192), pick(0, 3), byte(1, 255),
            special(0, sizeof kSpecial - 2);
        std::string text(static_cast<size_t>(length(rng)), ' ');
        for (char &c : text)
            c = pick(rng) == 0 ? static_cast<char>(byte(rng)) : kSpecial[special(rng)];
        return text;
    }
    std::mt19937 rng{20261222};
};

TEST_F(RandomInput, ParsersStayWithinTheirFields) {
    for (int i = 0; i < 3000; ++i) {
        std::string argument = next_argument();
        if (i % 3 == 0)
            argument = "user(" + argument;
        std::snprintf(s->line, sizeof s->line, "%s", argument.c_str());
        ASSERT_EQ(parse_login_selectors(*s, s->line), 1);
        ASSERT_LE(std::strlen(s->username()), 255u);
        ASSERT_LE(std::strlen(s->from_selector), 127u);
        ASSERT_LE(std::strlen(s->omit_selector), 127u);
        ASSERT_LE(std::strlen(s->show_selector), 127u);
        ASSERT_LE(std::strlen(s->subject_selector), 127u);

        char username[256];
        (void)apop_check(argument.c_str(), s->apop_timestamp, username);
        ASSERT_LE(std::strlen(username), 255u);
        (void)parse_message_number(argument.c_str());
    }
}

TEST_F(RandomInput, HandlersReplyWithOneLineOrAListing) {
    s->set_state(STATE_TRANSACTION);
    s->messages = &s->all_messages;
    MessageEntry e{};
    e.size = 10;
    std::snprintf(e.file_name, sizeof e.file_name, "!MISSING.CNM");
    ASSERT_NE(add_list_item_a(&s->all_messages, &e), nullptr);
    s->message_count() = 1;
    s->message_bytes() = 10;
    void (*const handlers[])(PopSession &, char *) = {cmd_list, cmd_uidl, cmd_top, cmd_retr, cmd_dele, cmd_last};
    for (int i = 0; i < 2000; ++i) {
        const std::string argument = next_argument();
        for (auto handler : handlers) {
            const std::string out = run(handler, argument.c_str());
            ASSERT_FALSE(out.empty()) << "every command answers: \"" << argument << "\"";
            ASSERT_TRUE(out.rfind("+OK", 0) == 0 || out.rfind("-ERR", 0) == 0) << out;
        }
        ASSERT_EQ(s->state(), STATE_TRANSACTION);
        static_cast<MessageEntry *>(list_item(s->messages, 0))->flags = 0;
    }
}

} // namespace
} // namespace cp
