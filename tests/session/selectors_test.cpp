// parse_login_selectors: the login name and the selector bits and patterns a USER argument
// gives, including the malformed and oversized forms a client may send.
#include <gtest/gtest.h>

#include <string>

#include "module/module_state.h"
#include "session/selectors.h"
#include "tests/session/session_fixture.h"

namespace cp {
namespace {

// A date parser that accepts texts beginning with a digit; zone -2 (written as +0100).
std::string g_parsed_text;
// Minutes given to the latest adjust_date call. It is a global because the host's function
// pointers carry no test object.
int g_adjust_minutes = 0;
int parse_date(const char *text, void *date, int) {
    // Recorded before the digit check, so a test can also see a text that is then refused, such as
    // "yesterday".
    g_parsed_text = text;
    if (!std::isdigit(static_cast<unsigned char>(text[0])))
        return 0;
    // The stored date is the same whatever the text says. A refused text leaves the caller's date
    // untouched.
    auto *d = static_cast<HostDate *>(date);
    *d = HostDate{26, 12, 1, 10, 0, 0, 2, -2};
    return 1;
}
// Does no arithmetic: hour 9 is 10:00 at +0100 in universal time, and shows a test that this call
// changed the date.
void adjust_date(void *date, int minutes) {
    g_adjust_minutes = minutes;
    static_cast<HostDate *>(date)->hour = 9;
}

class Selectors : public test::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The fake host's own ParseDateText refuses every text, so SINCE dates need this one. The
        // FakeHost constructor has already filled module().host, so the assignment is not
        // overwritten.
        module().host.ParseDateText = parse_date;
        module().host.AdjustDate = adjust_date;
        // The globals outlive each fixture, so a value from an earlier test would otherwise
        // remain.
        g_parsed_text.clear();
        g_adjust_minutes = 0;
    }
    // Parses in the session's line buffer, as the command loop does, and expects 1 even for
    // malformed arguments; what was understood shows only in the session's fields.
    void parse(const std::string &argument) {
        std::snprintf(s->line, sizeof s->line, "%s", argument.c_str());
        EXPECT_EQ(parse_login_selectors(*s, s->line), 1);
    }
};

TEST_F(Selectors, Table) {
    struct Case {
        std::string argument;
        std::string name;
        uint32_t flags;
        std::string from = "", subject = "", show = "", omit = "";
        uint32_t number = 0;
    };
    // 7 characters of "UNREAD," and 223 spaces make 230, the longest list still read.
    const std::string list230 = "UNREAD," + std::string(223, ' ');
    // Flag words must match whole, so UNREADX sets nothing, while a key may have extra letters
    // after its full name: FROMX= works, FR= does not. An empty value sets no flag, but SINCE=#
    // without digits sets its flag with number 0.
    const Case cases[] = {
        {"user1", "user1", 0},
        {"user1(UNREAD)", "user1", SEL_UNREAD},
        {"user1 (UNREAD)", "user1", SEL_UNREAD},
        {"user1 \t (UNREAD)", "user1", SEL_UNREAD},
        {"user1(new, urgent)", "user1", SEL_NEW | SEL_URGENT},
        {"user1(unread,NEW,Urgent)", "user1", SEL_UNREAD | SEL_NEW | SEL_URGENT},
        {"user1(UNREADX, NE, URGENT NOW)", "user1", 0},
        {"user1(FROM=sales, SUBJECT=weekly)", "user1", SEL_FROM | SEL_SUBJECT, "sales", "weekly"},
        {"user1(FROM = sales)", "user1", SEL_FROM, "sales"},
        {"user1(FROMX=sales)", "user1", SEL_FROM, "sales"},
        {"user1(from=a b )", "user1", SEL_FROM, "a b"},
        {"user1(FROM=a=b)", "user1", SEL_FROM, "a"},
        {"user1(FROM=)", "user1", 0},
        {"user1(FROM=   )", "user1", 0},
        {"user1(FR=sales)", "user1", 0},
        {"user1(SUBJ=x)", "user1", 0},
        {"user1(SUBJECTS=x)", "user1", SEL_SUBJECT, "", "x"},
        {"user1(SHOW=*urgent*, OMIT=*spam*)", "user1", SEL_SHOW | SEL_OMIT, "", "", "*urgent*", "*spam*"},
        {"user1(SINCE=#12345)", "user1", SEL_SINCE_NUMBER, "", "", "", "", 12345},
        {"user1(SINCE=#abc)", "user1", SEL_SINCE_NUMBER, "", "", "", "", 0},
        {"user1(SINCE=#99999999999)", "user1", SEL_SINCE_NUMBER, "", "", "", "", UINT32_MAX},
        {"user1(UNREAD) ,NEW", "user1", SEL_UNREAD},
        {"user1(UNREAD, FROM=a) SUBJECT=b", "user1", SEL_UNREAD | SEL_FROM, "a"},
        {"user1()", "user1", 0},
        {"user1(", "user1", 0},
        {"(UNREAD)", "", SEL_UNREAD},
        {"user1(,,UNREAD,,)", "user1", SEL_UNREAD},
        {"user1(" + list230, "user1", SEL_UNREAD},
        {"user1(" + list230 + " ", "user1", 0}, // 231 characters: ignored whole
        {"user1(FROM=" + std::string(200, 'f') + ")", "user1", SEL_FROM, std::string(127, 'f')},
        {std::string(300, 'u'), std::string(255, 'u'), 0},
        {std::string(300, 'u') + "(NEW)", std::string(255, 'u'), SEL_NEW},
    };
    for (const auto &c : cases) {
        // Selectors add up within one session, so each row needs a new one. TearDown releases the
        // last.
        session_release(s);
        s = session_create();
        parse(c.argument);
        const std::string shown = c.argument.substr(0, 60);
        EXPECT_EQ(std::string(s->username()), c.name) << shown;
        EXPECT_EQ(s->selector_flags(), c.flags) << shown;
        EXPECT_EQ(std::string(s->from_selector), c.from) << shown;
        EXPECT_EQ(std::string(s->subject_selector), c.subject) << shown;
        EXPECT_EQ(std::string(s->show_selector), c.show) << shown;
        EXPECT_EQ(std::string(s->omit_selector), c.omit) << shown;
        EXPECT_EQ(s->event_block.selector_number, c.number) << shown;
    }
}

TEST_F(Selectors, SinceDateIsParsedAndMovedToUniversalTime) {
    parse("user1(SINCE=1 Dec 2026 10:00 +0100)");
    EXPECT_EQ(g_parsed_text, "1 Dec 2026 10:00 +0100");
    // -2 half hours times 30 gives -60; the same byte read as unsigned would be 254 and give 7620.
    EXPECT_EQ(g_adjust_minutes, -60) << "the zone byte is signed: -2 half hours";
    EXPECT_EQ(s->selector_flags(), SEL_SINCE_DATE);
    EXPECT_EQ(s->since_date.day, 1);
    EXPECT_EQ(s->since_date.hour, 9);
}

TEST_F(Selectors, SinceDateLimits) {
    const std::string date29 = "1" + std::string(28, 'x');
    parse("user1(SINCE=" + date29 + ")");
    EXPECT_EQ(g_parsed_text, date29);
    EXPECT_EQ(s->selector_flags(), SEL_SINCE_DATE);

    session_release(s);
    s = session_create();
    // The accepted text is still recorded here and would hide whether the host was asked again.
    g_parsed_text.clear();
    parse("user1(SINCE=" + date29 + "x)"); // 30 characters
    EXPECT_EQ(g_parsed_text, "") << "the host is not asked";
    EXPECT_EQ(s->selector_flags(), 0u);

    session_release(s);
    s = session_create();
    parse("user1(SINCE=yesterday)");
    EXPECT_EQ(g_parsed_text, "yesterday");
    EXPECT_EQ(s->selector_flags(), 0u) << "a text the host cannot read is no date";
    // parse_date returned before writing, so the new session's date stays zero.
    EXPECT_EQ(s->since_date.day, 0);
}

TEST_F(Selectors, TwoUserCommandsAddUp) {
    parse("user1(UNREAD, FROM=a)");
    parse("user2(NEW)");
    EXPECT_STREQ(s->username(), "user2");
    // The second command replaces the name but only adds flags; FROM and its pattern remain from
    // the first.
    EXPECT_EQ(s->selector_flags(), SEL_UNREAD | SEL_NEW | SEL_FROM);
    EXPECT_STREQ(s->from_selector, "a");
}

TEST_F(Selectors, AnyBytesOneAtATime) {
    // Every prefix of a selector-heavy argument, and every byte value in a list, parse safely.
    const std::string argument = "u(UNREAD,FROM = x=y,SINCE=#7,SUBJECT=\"q,r\",SINCE=1 Jan)tail";
    // The bound includes the full length, so the run goes from an empty argument to the complete
    // one.
    for (size_t n = 0; n <= argument.size(); ++n) {
        session_release(s);
        s = session_create();
        parse(argument.substr(0, n));
    }
    std::string bytes = "u(";
    // Zero is left out because it would end the C string early.
    for (int b = 1; b < 256; ++b)
        bytes += static_cast<char>(b);
    // Steps over the "u(" prefix, which is put before each slice. Slices of 100 stay under the
    // 230-character limit, so the list is not ignored for its length.
    for (size_t start = 2; start < bytes.size(); start += 100) {
        session_release(s);
        s = session_create();
        parse(bytes.substr(0, 2) + bytes.substr(start, 100));
    }
}

} // namespace
} // namespace cp
