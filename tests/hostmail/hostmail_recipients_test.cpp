/* Local recipients: users and login aliases, as the recipient map and `corvane deliver` see
 * them; the alias file read as the module's logins read it, and followed when it changes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "hostmail_fixture.h"
#include "mail_internal.h"

namespace hostmail_test {
namespace {

using host::RecipientAnswer;

// Checks how a recipient name becomes a found user, an unknown name or a temporary failure, and
// that message delivery follows the same answers. Each test starts with the users Olga and bob,
// writes alias files into the fixture's directory and asks through lookup(), which folds answer
// and user into one string. The alias path is a setting outside the fixture, so it is reset around
// each test. The failure cases hold the line between "no such name" and "cannot tell now", since
// only the first is a final answer.
const char *answer_name(RecipientAnswer a) {
    switch (a) {
    case RecipientAnswer::found: return "found";
    case RecipientAnswer::unknown: return "unknown";
    case RecipientAnswer::temporary: return "temporary";
    }
    // Reached only by a value outside the enumerators; it keeps the function returning a string in
    // every case.
    return "?";
}

class Recipients : public MailBase {
protected:
    void SetUp() override {
        MailBase::SetUp();
        // Reset before the users are added and again in TearDown, so a path such as OTHER.COR set
        // by one test cannot steer the lookups of the next.
        host::mail_set_login_alias_file("");
        add_user("Olga", "pw");
        add_user("bob", "pw");
    }
    void TearDown() override {
        host::mail_set_login_alias_file("");
        MailBase::TearDown();
    }
    void write_aliases(const std::string &text, const std::string &name = "POPALIAS.COR") {
        // Opening for output truncates, so a second call replaces the whole file instead of adding
        // lines to it.
        std::ofstream(fs::path(base) / name, std::ios::binary) << text;
    }
    // "answer user" for one name.
    std::string lookup(const std::string &name) {
        std::string user, error;
        RecipientAnswer a = host::recipient_lookup(name, user, error);
        // The user is appended whenever it is set, so an "unknown" answer that still filled in a
        // user would fail the comparison.
        return std::string(answer_name(a)) + (user.empty() ? "" : " " + user);
    }
};

TEST_F(Recipients, UsersAndAliases) {
    write_aliases("# comment\n"
                  "sales = Olga\n"
                  "SALES = bob\n"              // the first line for a name decides
                  "chain = sales\n"            // aliases do not chain
                  " lead = bob\n"              // a blank before the name belongs to it
                  "bob = nosuch\n"             // an alias comes before the user of that name
                  "; olga = bob\n*x = bob\nnoequals bob\n"
                  "empty =\n"
                  "tabs\t=\tOlga  \r\n");
    // A found name comes back in the user list's spelling, so "OLGA" gives "found Olga". The name
    // "chain" is unknown because its target "sales" is looked up as a user only, and "bob" is
    // unknown because its alias to a missing user hides the real one.
    struct Case {
        const char *name, *want;
    } cases[] = {
        {"olga", "found Olga"},        {"OLGA", "found Olga"},       {"sales", "found Olga"},
        {"Sales", "found Olga"},       {"chain", "unknown"},         {"lead", "unknown"},
        {" lead", "found bob"},        {"bob", "unknown"},           {"x", "unknown"},
        {"*x", "unknown"},             {"empty", "unknown"},         {"tabs", "found Olga"},
        {"nosuch", "unknown"},         {"", "unknown"},              {"../bob", "unknown"},
        {"olga@pop.test", "unknown"},  {"noequals bob", "unknown"},  {"; olga", "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lookup(c.name), c.want) << "name '" << c.name << "'";
}

TEST_F(Recipients, AliasFileReadInPiecesAsTheLoginsReadIt) {
    // A line longer than 255 characters goes on as a piece of its own.
    std::string long_line = std::string(255, 'x') + "tail = bob\n";
    // The first 255 x's form a piece without "=" and yield nothing, while "tail = bob" counts as a
    // line. The explicit length of 25 keeps the NUL in the string: the text before it, "nul", has
    // no "=", so that line is dropped too. The last line counts without a newline.
    auto pairs = host::mail_detail::parse_alias_text(long_line + std::string("a=b\nnul\0z = bob\nlast=Olga", 25));
    std::vector<std::pair<std::string, std::string>> want = {{"tail", "bob"}, {"a", "b"}, {"last", "Olga"}};
    EXPECT_EQ(pairs, want);
    // A NUL ends the value but not the reading: " ignored" is skipped up to the newline and the
    // next line is parsed as usual.
    auto with_nul = host::mail_detail::parse_alias_text(std::string("n = bob\0 ignored\nm = Olga\n", 26));
    std::vector<std::pair<std::string, std::string>> want_nul = {{"n", "bob"}, {"m", "Olga"}};
    EXPECT_EQ(with_nul, want_nul);
}

TEST_F(Recipients, ChangesAreSeenAtTheNextLookup) {
    // Asking before the user exists matters: an "unknown" remembered from here would make the next
    // lookup fail.
    EXPECT_EQ(lookup("carol"), "unknown");
    add_user("carol", "pw");
    EXPECT_EQ(lookup("carol"), "found carol");
    std::string error;
    ASSERT_TRUE(host::users_del("carol", error)) << error;
    EXPECT_EQ(lookup("carol"), "unknown");

    EXPECT_EQ(lookup("team"), "unknown");
    write_aliases("team = bob\n");
    EXPECT_EQ(lookup("team"), "found bob");
    write_aliases("team = Olga\n"); // same size, rewritten in place
    struct stat st {};
    ASSERT_EQ(stat((fs::path(base) / "POPALIAS.COR").c_str(), &st), 0);
    // The access time is kept and only the modification time is moved forward, so the rewrite
    // shows in the file's times whatever the clock's resolution.
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 5; // a clock coarser than the test must not hide the change
    ASSERT_EQ(utimensat(AT_FDCWD, (fs::path(base) / "POPALIAS.COR").c_str(), times, 0), 0);
    EXPECT_EQ(lookup("team"), "found Olga");
    // Removal must count as a change as well; otherwise the last aliases read would stay in force.
    fs::remove(fs::path(base) / "POPALIAS.COR");
    EXPECT_EQ(lookup("team"), "unknown");
}

TEST_F(Recipients, TheConfiguredAliasFile) {
    write_aliases("team = bob\n");
    write_aliases("team = Olga\n", "OTHER.COR");
    // Both files define "team" with different targets, so the answer tells which file was read.
    host::mail_set_login_alias_file(base + "/OTHER.COR");
    EXPECT_EQ(lookup("team"), "found Olga");
    host::mail_set_login_alias_file(base + "/MISSING.COR");
    EXPECT_EQ(lookup("team"), "unknown") << "a missing alias file means no aliases";
}

TEST_F(Recipients, UnreadableFilesAreTemporaryNotUnknown) {
    struct Case {
        const char *label;
        std::function<void(const fs::path &)> breakage;
        const char *reason;
    } cases[] = {
        {"alias file is a symbolic link",
         [](const fs::path &b) { fs::create_symlink(b / "ELSEWHERE", b / "POPALIAS.COR"); }, "is a symbolic link"},
        {"alias file is a directory", [](const fs::path &b) { fs::create_directory(b / "POPALIAS.COR"); },
         "is not a regular file"},
        {"user list is a directory",
         [](const fs::path &b) {
             // The list that SetUp wrote has to go first, because a directory cannot be created
             // over an existing file.
             fs::remove(b / "CORVANE.USR");
             fs::create_directory(b / "CORVANE.USR");
         },
         "cannot read the user list"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Gives each case a fresh directory, so one breakage cannot mask the next. The framework's
        // own SetUp and TearDown stay paired, as each round ends one setup and begins another.
        TearDown();
        SetUp();
        c.breakage(base);
        std::string user, error;
        // "nosuch" is no user and would be unknown with readable files, so "temporary" can only
        // come from the breakage.
        EXPECT_EQ(answer_name(host::recipient_lookup("nosuch", user, error)), std::string("temporary"));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST_F(Recipients, DeliveryToAnAliasReachesItsUser) {
    write_aliases("sales = Olga\n");
    FILE *in = tmpfile();
    ASSERT_NE(in, nullptr);
    fputs("Subject: x\n\nhi\n", in);
    // Delivery reads from the current position, which the write has left at the end.
    rewind(in);
    std::string name, error;
    host::DeliverFailure failure;
    ASSERT_TRUE(host::deliver_message("sales", in, host::DeliverEnvelope{}, name, error, failure)) << error;
    fclose(in);
    // The name handed back is that of the file created in Olga's maildrop, not in one called
    // "sales".
    EXPECT_EQ(names_in(maildrop("Olga"), ".CNM"), std::vector<std::string>{name});

    fs::remove(fs::path(base) / "POPALIAS.COR");
    // The link's target is never created; the link itself is enough to make the alias file
    // unreadable.
    fs::create_symlink(fs::path(base) / "ELSEWHERE", fs::path(base) / "POPALIAS.COR");
    in = tmpfile();
    fputs("x\n", in);
    rewind(in);
    // Olga is a real user, yet delivery is refused: aliases come before users, so without the
    // alias file nobody can tell where her mail should go.
    EXPECT_FALSE(host::deliver_message("Olga", in, host::DeliverEnvelope{}, name, error, failure));
    fclose(in);
    EXPECT_EQ(failure, host::DeliverFailure::temporary) << "an alias file that cannot be read defers: " << error;
}

} // namespace
} // namespace hostmail_test
