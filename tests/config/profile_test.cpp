// POP3.PRO: line rules, the order of global and user files, the Event Daemon's say over each
// line of a user's file, and the two written forms.
#include <cstring>

#include "config/profile.h"
#include "events/daemon.h"
#include "record/session.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

// Puts small POP3.PRO files into the fixture's directory, reads them into a flag word and compares
// that word with the expected one. The helper apply() carries most of the cases: it writes the
// text, reads it over a chosen start value and returns the result. The writing tests go the other
// way, from flags to text, and then read the text back to prove the round trip. The session tests
// at the end put a host callback between the file and the flags, so a line can be replaced or
// dropped before it counts.
class ProfileTest : public ConfigTest {
  protected:
    // The start value matters because reading changes just the flags the file names. To see a line
    // clear a flag, pass a start with that flag set; from 0, a cleared flag and a skipped line
    // look the same.
    uint32_t apply(const std::string &text, uint32_t start) {
        write("POP3.PRO", text);
        uint32_t flags = start;
        EXPECT_EQ(read_profile(path("POP3.PRO").c_str(), flags), 1);
        return flags;
    }
};

struct LineCase {
    const char *text;
    // Flags before the read. The "no" cases start with the flag on, so "Mark read: no" must really
    // take PROFILE_MARK_READ to 0, while the skipped-line cases start at 0 and would show a
    // wrongly accepted Y.
    uint32_t start;
    uint32_t want;
};

TEST_F(ProfileTest, LineRules) {
    const LineCase cases[] = {
        {"Mark read: yes\n", 0, PROFILE_MARK_READ},
        {"Mark read : Y\n", 0, PROFILE_MARK_READ},
        {"MARK READ:1\n", 0, PROFILE_MARK_READ},
        {"Mark read: no\n", PROFILE_MARK_READ, 0},
        {"Mark read: 0\n", PROFILE_MARK_READ, 0},
        {"Mark read:\n", PROFILE_MARK_READ, 0},            // nothing after the colon
        {"Mark read:   \t\n", PROFILE_MARK_READ, 0},
        {" Mark read: Y\n", 0, 0},                          // leading blank: skipped
        {"\tMark read: Y\n", 0, 0},
        {"#Mark read: Y\n", 0, 0},
        {";Mark read: Y\n", 0, 0},
        {"*Mark read: Y\n", 0, 0},
        {"Show statistics: Y\n", 0, PROFILE_SHOW_STATUS},   // only 9 characters compared
        {"Show status : Y\n", 0, PROFILE_SHOW_STATUS},
        {"Show read: Y\n", 0, PROFILE_SHOW_READ},
        {"No delete : y\n", 0, PROFILE_NO_DELETE},
        {"Delete is final : Y\n", 0, PROFILE_DELETE_IS_FINAL},
        {"Delete is final = Y\n", 0, 0},                    // no colon: skipped
        {"Mark: Y\n", 0, 0},                                // shorter than a keyword
        {"Unknown line: Y\n", 0x1F, 0x1F},
        {"Mark read: Y\nMark read: N\n", 0, 0},             // the last line decides
        {"Mark read: Y\r\nShow read: Y\r\n", 0, PROFILE_MARK_READ | PROFILE_SHOW_READ},
        {"Show read: Y", 0, PROFILE_SHOW_READ},             // last line without its end
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(apply(c.text, c.start), c.want) << "file '" << c.text << "'";
}

TEST_F(ProfileTest, UnnamedFlagsKeepTheirValues) {
    // The file names one flag, so the two that were on at the start survive and the result holds
    // all three.
    EXPECT_EQ(apply("Show read: Y\n", PROFILE_MARK_READ | PROFILE_NO_DELETE),
              PROFILE_MARK_READ | PROFILE_NO_DELETE | PROFILE_SHOW_READ);
}

TEST_F(ProfileTest, UserFileOverridesGlobalFile) {
    std::filesystem::create_directory(path("jsmith"));
    write("POP3.PRO", "No delete : Y\nShow status : Y\n");
    write("jsmith/POP3.PRO", "No delete : N\n");
    // Two accounts with the same defaults: "other" gets the global file alone, "user" gets the
    // global file and then its own.
    uint32_t other = PROFILE_MARK_READ, user = PROFILE_MARK_READ;
    ASSERT_EQ(read_profile(path("POP3.PRO").c_str(), other), 1);
    ASSERT_EQ(read_profile(path("POP3.PRO").c_str(), user), 1);
    // This read must come after the global one, because the later read wins. The global file
    // turned No delete on and this one turns it off; Show status is not named here and stays on
    // from the global file.
    ASSERT_EQ(read_profile(path("jsmith/POP3.PRO").c_str(), user), 1);
    EXPECT_EQ(other, PROFILE_MARK_READ | PROFILE_NO_DELETE | PROFILE_SHOW_STATUS);
    EXPECT_EQ(user, PROFILE_MARK_READ | PROFILE_SHOW_STATUS);
}

TEST_F(ProfileTest, MissingFileLeavesFlags) {
    uint32_t flags = 0x15;
    // A missing file returns 0 and leaves the flags alone, so the caller goes on with the values
    // it passed in.
    EXPECT_EQ(read_profile(path("POP3.PRO").c_str(), flags), 0);
    EXPECT_EQ(flags, 0x15u);
}

TEST_F(ProfileTest, WrittenFormsReadBack) {
    for (auto writer : {&write_profile_saver_form, &write_profile_page_form}) {
        for (uint32_t flags : {0x00u, 0x02u, 0x1Fu, 0x15u}) {
            FILE *f = std::fopen(path("POP3.PRO").c_str(), "w");
            ASSERT_TRUE(writer(f, flags));
            // The file is closed before it is read back, since the text may still sit in the
            // stream's buffer until then.
            std::fclose(f);
            // The read starts from the opposite of all five flags, so a line missing from the
            // written form would leave its flag wrong. For flags 0x15 the start is 0x0A, and the
            // five lines must turn three bits on and two off.
            EXPECT_EQ(apply(read("POP3.PRO"), ~flags & 0x1F), flags);
        }
    }
    FILE *f = std::fopen(path("POP3.PRO").c_str(), "w");
    ASSERT_TRUE(write_profile_saver_form(f, PROFILE_MARK_READ));
    std::fclose(f);
    EXPECT_EQ(read("POP3.PRO"), "Mark read: Y\nShow read: N\nShow status : N\nNo delete : N\nDelete is final : N\n");
    f = std::fopen(path("POP3.PRO").c_str(), "w");
    ASSERT_TRUE(write_profile_page_form(f, PROFILE_MARK_READ));
    std::fclose(f);
    // The two forms differ in their first two lines: this one has a blank before the colon in
    // "Mark read :" and "Show read :", the saver form has none.
    EXPECT_EQ(read("POP3.PRO"), "Mark read : Y\nShow read : N\nShow status : N\nNo delete : N\nDelete is final : N\n");
}

// A save rewrites the values and keeps what the administrator wrote around them.
TEST_F(ProfileTest, RewritingKeepsCommentsAndOtherLines) {
    const std::string five_saver = "Mark read: Y\nShow read: N\nShow status : N\nNo delete : N\nDelete is final : N\n";
    struct Case {
        const char *name;
        std::string current;
        uint32_t flags;
        bool page;
        // Keywords the text lacks are added at its end, and a last line without a line end gets
        // one first. A repeated keyword must go: the reader lets the last line decide, so a
        // leftover "MARK READ : N" would undo the Y written above it.
        std::string want;
    } cases[] = {
        {"no file: the five lines", "", PROFILE_MARK_READ, false, five_saver},
        {"the five lines stay five", five_saver, PROFILE_MARK_READ, false, five_saver},
        {"page form", five_saver, PROFILE_SHOW_READ, true,
         "Mark read : N\nShow read : Y\nShow status : N\nNo delete : N\nDelete is final : N\n"},
        {"comments and blank lines stay in place",
         "# what MARK READ does\nMark read : N\n\n; offer read mail\nshow read: y\n", PROFILE_MARK_READ, false,
         "# what MARK READ does\nMark read: Y\n\n; offer read mail\nShow read: N\nShow status : N\n"
         "No delete : N\nDelete is final : N\n"},
        {"CR LF lines keep their ends; a line the reader skips stays",
         "Mark read : N\r\n Show read : Y\r\nNo delete = Y\r\nDelete is final : Y", PROFILE_DELETE_IS_FINAL, false,
         "Mark read: N\r\n Show read : Y\r\nNo delete = Y\r\nDelete is final : Y\nShow read: N\nShow status : N\n"
         "No delete : N\n"},
        {"a repeated keyword is written once",
         "Mark read : N\n# again\nMARK READ : N\n", PROFILE_MARK_READ, false,
         "Mark read: Y\n# again\nShow read: N\nShow status : N\nNo delete : N\nDelete is final : N\n"},
    };
    for (const auto &c : cases) {
        const std::string got = profile_text_over(c.current, c.flags, c.page);
        EXPECT_EQ(got, c.want) << c.name;
        // Starting from the opposite flags shows that the rewritten text still sets all five,
        // whatever comments and skipped lines stand between them.
        EXPECT_EQ(apply(got, ~c.flags & 0x1F), c.flags) << c.name << ": reads back";
    }

    // On disk: the comment above a line survives a save that changes the line.
    {
        FILE *f = std::fopen(path("POP3.PRO").c_str(), "w");
        std::fputs("# Mark read: retrieved mail is marked read\nMark read : Y\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(replace_profile_file(path("POP3.PRO"), PROFILE_SHOW_READ, false));
    EXPECT_EQ(read("POP3.PRO"), "# Mark read: retrieved mail is marked read\nMark read: N\nShow read: Y\n"
                                "Show status : N\nNo delete : N\nDelete is final : N\n");
}

TEST_F(ProfileTest, GarbageNeverCrashes) {
    std::string garbage;
    garbage += std::string("Mark read") + '\0' + ": N\n";                  // NUL cuts the line
    garbage += std::string(5000, 'A') + ":Y\n";                           // over-long line
    garbage += "Show read" + std::string(2000, ' ') + ": Y\n";            // colon beyond one read
    garbage += "\xff\xfe\x80:\x01\n";
    garbage += "No delete : Y\n";
    // Mark read starts on, so the line cut at its NUL, which has lost its colon and its N, would
    // be noticed if it cleared the flag.
    uint32_t got = apply(garbage, PROFILE_MARK_READ);
    // The good line after the garbage must still be applied: a bad line costs itself, not the rest
    // of the file.
    EXPECT_EQ(got & PROFILE_NO_DELETE, PROFILE_NO_DELETE);
    EXPECT_EQ(got & PROFILE_MARK_READ, PROFILE_MARK_READ);
}

// With a session, each line of the user's file goes to the Event Daemon first.
class ProfileSessionTest : public ProfileTest {
  protected:
    void SetUp() override {
        ProfileTest::SetUp();
        session_ = std::make_unique<PopSession>();
        // The callback sees the offered line through this pointer, so it has to point at the
        // session's own line buffer before a profile is read.
        session_->event_block.line_ptr = session_->line;
        session_->event_block.line_size = SESSION_LINE_SIZE;
    }
    std::unique_ptr<PopSession> session_;
};

TEST_F(ProfileSessionTest, DaemonReplacesDropsOrKeepsLines) {
    write("POP3.PRO", "Show read: N\nNo delete : Y\nDelete is final : Y\n");
    std::vector<std::string> offered;
    // The return value decides the line's fate: 1 takes the text in response instead, -1 drops the
    // line, 0 keeps it as read. Here Show read turns from N to Y, No delete is dropped and stays
    // off, and Delete is final passes through.
    host_->on_event = [&](int event, EventBlock *block, int flag) {
        EXPECT_EQ(event, CPEVT_PROFILE_LINE);
        EXPECT_EQ(flag, 1);
        std::string line(block->line_ptr);
        offered.push_back(line);
        if (line.rfind("Show read", 0) == 0) {
            std::strcpy(block->response, "Show read: Y");
            return 1;
        }
        if (line.rfind("No delete", 0) == 0)
            return -1;
        return 0;
    };
    uint32_t flags = 0;
    ASSERT_EQ(read_session_profile(*session_, path("POP3.PRO").c_str(), flags), 1);
    EXPECT_EQ(flags, PROFILE_SHOW_READ | PROFILE_DELETE_IS_FINAL);
    // The dropped line was offered too, so the count is three although two lines took effect.
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0], "Show read: N\n"); // the line as read, line end included
}

TEST_F(ProfileSessionTest, UnterminatedReplacementStaysInItsBuffer) {
    write("POP3.PRO", "Show read: N\n");
    host_->on_event = [](int, EventBlock *block, int) {
        std::memset(block->response, 'Y', sizeof block->response); // no terminator at all
        return 1;
    };
    uint32_t flags = 0;
    EXPECT_EQ(read_session_profile(*session_, path("POP3.PRO").c_str(), flags), 1);
    // A run of Y has no keyword and no colon, so the replacement sets nothing.
    EXPECT_EQ(flags, 0u);
}

} // namespace
} // namespace cp::test
