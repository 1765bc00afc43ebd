/* Users and passwords: add, verify, change, delete, list; hashed against APOP storage;
 * unsafe names; the user list file's form and mode; local-user lookup.
 */
#include <sys/stat.h>

#include <cstring>

#include "hostmail_fixture.h"

namespace hostmail_test {
namespace {

using host::hs_GetUserMailDirectory;
using host::hs_LookupLocalUser;
using host::hs_VerifyUserPassword;

// Drives the user list through adding, verifying, changing, deleting and listing, and checks both
// the answers and the file behind them. Passwords are checked in mode 1, which this helper uses
// with a writable copy because the call takes a mutable buffer; mode 2 instead fills the buffer
// with a password that was stored recoverably. Several tests edit CORVANE.USR directly, as another
// process would, and expect the next call to notice. Others hold the rules for names, which also
// become directories and mail addresses.
int verify(const char *user, const std::string &password) {
    std::string copy = password;
    return hs_VerifyUserPassword(user, 0, copy.data(), 1);
}

class Users : public MailBase {};

TEST_F(Users, AddVerifyPasswdDelete) {
    add_user("Alice", "wonderland");
    // The wrong passwords differ in case, by one missing character and by being empty, so a
    // comparison by prefix or without regard to case would show.
    struct Case {
        const char *user;
        const char *password;
        int want;
    } cases[] = {
        {"Alice", "wonderland", 1},
        {"alice", "wonderland", 1}, // names compare without regard to case
        {"ALICE", "wonderland", 1},
        {"Alice", "Wonderland", 0}, // passwords do not
        {"Alice", "wonderlan", 0},
        {"Alice", "", 0},
        {"Bob", "wonderland", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(verify(c.user, c.password), c.want) << "user " << c.user << " password " << c.password;

    std::string error;
    ASSERT_TRUE(host::users_passwd("alice", "looking-glass", false, error)) << error;
    // The change must replace the old password, not add a second valid one.
    EXPECT_EQ(verify("Alice", "wonderland"), 0);
    EXPECT_EQ(verify("Alice", "looking-glass"), 1);

    ASSERT_TRUE(host::users_del("ALICE", error)) << error;
    EXPECT_EQ(verify("Alice", "looking-glass"), 0);
    // Deleting again, in the stored spelling this time, fails because the entry is already gone.
    EXPECT_FALSE(host::users_del("Alice", error));
    // Changing a password does not create a missing user.
    EXPECT_FALSE(host::users_passwd("Alice", "x", false, error));
    // The mail stays where it was.
    EXPECT_TRUE(fs::is_directory(maildrop("Alice")));
}

TEST_F(Users, AddRefusesDuplicatesInAnyCaseAndKeepsTheStoredName) {
    add_user("Carol", "pw1");
    std::string error;
    EXPECT_FALSE(host::users_add("carol", "pw2", false, error));
    EXPECT_FALSE(error.empty());
    std::vector<host::UserInfo> users;
    ASSERT_TRUE(host::users_list(users, error)) << error;
    // The refused add left neither a second entry nor, as the last check shows, its own password
    // on the first one.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "Carol");
    EXPECT_EQ(verify("carol", "pw1"), 1);
}

TEST_F(Users, ListShowsWhichPasswordsAreRecoverable) {
    add_user("hashed", "secret-1");
    add_user("apopuser", "secret-2", true);
    std::vector<host::UserInfo> users;
    std::string error;
    ASSERT_TRUE(host::users_list(users, error)) << error;
    ASSERT_EQ(users.size(), 2u);
    // The list keeps the order in which the users were added; it is not sorted, or "apopuser"
    // would come first.
    EXPECT_EQ(users[0].name, "hashed");
    EXPECT_FALSE(users[0].apop);
    EXPECT_EQ(users[1].name, "apopuser");
    EXPECT_TRUE(users[1].apop);
}

TEST_F(Users, ModeTwoAnswersOnlyForRecoverablePasswords) {
    add_user("hashed", "tanstaaf");
    add_user("apopuser", "tanstaaf", true);

    char buffer[96];
    // Filled with a known character so that the NUL found afterwards must have been written by the
    // call.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(hs_VerifyUserPassword("hashed", 0, buffer, 2), 0);
    // The failing call also empties the buffer, so a caller that ignores the result reads an empty
    // string and not old contents.
    EXPECT_EQ(buffer[0], '\0') << "a hashed password must not leak into the buffer";

    std::memset(buffer, 'x', sizeof buffer);
    // Only a nonzero result is asked for in mode 2, whereas mode 1 is compared with exactly 1.
    EXPECT_NE(hs_VerifyUserPassword("APOPUSER", 0, buffer, 2), 0);
    EXPECT_STREQ(buffer, "tanstaaf");

    EXPECT_EQ(hs_VerifyUserPassword("nobody", 0, buffer, 2), 0);
    // Both kinds verify in mode 1.
    EXPECT_EQ(verify("hashed", "tanstaaf"), 1);
    EXPECT_EQ(verify("apopuser", "tanstaaf"), 1);
    EXPECT_EQ(verify("apopuser", "tanstaaF"), 0);
    // Unknown modes answer 0.
    std::string pw = "tanstaaf";
    // The password is right and the user known, so the 0 comes from the mode alone.
    EXPECT_EQ(hs_VerifyUserPassword("apopuser", 0, pw.data(), 3), 0);
}

TEST_F(Users, ApopPasswordOfNinetyFiveCharactersFitsTheBuffer) {
    // 95 characters and the closing NUL fill the 96-byte buffer exactly; the add of 96 characters
    // below is refused because it could not be handed back whole.
    std::string longest(95, 'p');
    add_user("longest", longest, true);
    char buffer[96];
    ASSERT_NE(hs_VerifyUserPassword("longest", 0, buffer, 2), 0);
    EXPECT_EQ(std::string(buffer), longest);
    std::string error;
    EXPECT_FALSE(host::users_add("toolong", std::string(96, 'p'), true, error));
    // A recoverable password is stored as it is on one line of the list, so a line break would cut
    // it and start a new entry.
    EXPECT_FALSE(host::users_add("broken", "line\nbreak", true, error));
}

// A new user's name is a directory and the local part of user@domain: a name a mail
// address cannot carry unquoted is refused, and nothing is added for it.
TEST_F(Users, AddTakesOnlyNamesAMailAddressCarries) {
    // Length is tested on both sides of the limit: 127 characters are usable and 128 are not.
    // Single dots inside a name are fine, but leading, trailing and doubled ones are refused.
    struct Case {
        std::string name;
        bool usable;
    } cases[] = {
        {"alice", true},         {"Alice.Smith", true}, {"o'brien", true},  {"a+tag", true},
        {"under_score-dash", true}, {"x!#$%&*=?^`{|}~", true}, {std::string(127, 'n'), true},
        {"a b", false},          {" alice", false},     {"alice ", false},  {"tab\tname", false},
        {"a@b", false},          {"a,b", false},        {"a;b", false},     {"a<b>", false},
        {"(c)", false},          {"quo\"te", false},    {"back\\slash", false}, {"[x]", false},
        {".lead", false},        {"trail.", false},     {"two..dots", false}, {"sl/ash", false},
        {"co:lon", false},       {"J\xc3\xb6rg", false}, {"", false},      {std::string(128, 'n'), false},
    };
    for (const auto &c : cases) {
        std::string error;
        // The name check and the add are asked separately and must agree, so a caller can test a
        // name beforehand without adding anyone.
        EXPECT_EQ(host::new_user_name_usable(c.name, error), c.usable) << "name \"" << c.name << "\": " << error;
        EXPECT_EQ(host::users_add(c.name, "pw", false, error), c.usable) << "name \"" << c.name << "\": " << error;
        if (!c.usable)
            EXPECT_NE(error.find("unusable user name"), std::string::npos) << error;
    }
    std::vector<host::UserInfo> users;
    std::string error;
    ASSERT_TRUE(host::users_list(users, error)) << error;
    // Exactly the seven usable names from the table; a refused name that still reached the list
    // would raise the count.
    EXPECT_EQ(users.size(), 7u);
}

TEST_F(Users, EmptyPasswordIsRefused) {
    std::string error;
    EXPECT_FALSE(host::users_add("empty", "", false, error));
    EXPECT_FALSE(error.empty());
    add_user("dave", "pw");
    EXPECT_FALSE(host::users_passwd("dave", "", false, error));
    // The refused change must leave the old password in force, not clear it.
    EXPECT_EQ(verify("dave", "pw"), 1);
}

TEST_F(Users, UserFileIsPrivateAndHoldsNoPlainHashedPassword) {
    add_user("erin", "correct horse battery staple");
    add_user("frank", "apop-secret", true);
    fs::path list = fs::path(base) / "CORVANE.USR";
    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    // The mask keeps only the permission bits: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = read_file(list);
    EXPECT_EQ(text.find("correct horse"), std::string::npos);
    // A hashed entry has the form name, "crypt", hash; only the leading "$" is checked because the
    // salt makes the rest differ from run to run.
    EXPECT_NE(text.find("erin:crypt:$"), std::string::npos) << text;
    // The recoverable kind is stored as plain text because mode 2 has to return the password
    // itself; that is why the file's mode matters.
    EXPECT_NE(text.find("frank:apop:apop-secret\n"), std::string::npos) << text;
    // No temporary file is left beside it.
    for (const auto &n : names_in(base))
        EXPECT_EQ(n.find(".TMP"), std::string::npos) << n;
}

TEST_F(Users, ChangesWrittenByAnotherProcessAreSeen) {
    add_user("gina", "first", true);
    // Without this call nothing would be cached yet, and the check after the replacement would
    // pass even if changes were never noticed.
    EXPECT_EQ(verify("gina", "first"), 1); // loads the list into the cache
    // Another process replaces the list (as `corvane user passwd` would).
    fs::path list = fs::path(base) / "CORVANE.USR";
    {
        std::ofstream out(list.string() + ".new", std::ios::binary);
        out << "# edited elsewhere\ngina:apop:second\n";
    }
    // The new list is written beside the old one and renamed over it, so a reader sees either the
    // old file or the new one and never half of one.
    fs::rename(list.string() + ".new", list);
    EXPECT_EQ(verify("gina", "first"), 0);
    EXPECT_EQ(verify("gina", "second"), 1);
    // A later edit keeps the comment line.
    add_user("hank", "pw");
    // Adding a user rewrites the list, and lines that are not users must survive that.
    EXPECT_NE(read_file(list).find("# edited elsewhere\n"), std::string::npos);
}

TEST_F(Users, AnUnreadableListKeepsTheLastOneReadAndOnlyAMissingOneEmptiesIt) {
    add_user("gina", "first", true);
    EXPECT_EQ(verify("gina", "first"), 1); // loads the list into the cache
    fs::path list = fs::path(base) / "CORVANE.USR";
    fs::path kept = list.string() + ".kept";
    // The store fails under the file (here: something that opens but cannot be read): the
    // users stay known and their passwords checked, instead of every login failing.
    fs::rename(list, kept);
    // A directory in place of the file can be opened for reading, but reading it fails, which
    // differs from the file being missing.
    fs::create_directory(list);
    EXPECT_EQ(verify("gina", "first"), 1);
    // The remembered list is still checked properly: the fallback does not let just any password
    // in.
    EXPECT_EQ(verify("gina", "wrong"), 0);
    EXPECT_EQ(hs_LookupLocalUser("gina", nullptr, nullptr), 1);
    // Readable again, with a change made meanwhile: that one is used.
    fs::remove(list);
    {
        std::ofstream out(list, std::ios::binary);
        out << "gina:apop:second\n";
    }
    // The remembered list serves only while the file is unreadable; once it can be read, its
    // contents win.
    EXPECT_EQ(verify("gina", "second"), 1);
    // Removed: no users at all.
    fs::remove(list);
    // A missing file is a definite answer, unlike an unreadable one, so the remembered users are
    // dropped.
    EXPECT_EQ(verify("gina", "second"), 0);
    EXPECT_EQ(hs_LookupLocalUser("gina", nullptr, nullptr), 0);
}

TEST_F(Users, LargeListIsLookedUpByNameAndFollowsEveryEdit) {
    // Written by hand (no hashing): 20,000 users, and a name that appears twice.
    {
        std::ofstream out(fs::path(base) / "CORVANE.USR", std::ios::binary);
        // Stands first in the file with its rival at the very end, so an index that lets later
        // lines overwrite earlier ones would return "second".
        out << "Twice:apop:first\n";
        for (int i = 0; i < 20000; ++i)
            out << "user" << i << ":apop:pw" << i << "\n";
        out << "twice:apop:second\n";
    }
    // user20000 is one past the last name written, and "user" is a prefix of all the numbered
    // ones; neither may match.
    struct Case {
        const char *user;
        const char *secret; // nullptr: unknown
    } cases[] = {
        {"user0", "pw0"}, {"USER19999", "pw19999"}, {"user12345", "pw12345"}, {"user20000", nullptr},
        {"TWICE", "first"}, // the first line of a name wins, as in a scan
        {"user", nullptr}, {"", nullptr},
    };
    for (const auto &c : cases) {
        // A fresh empty buffer for each case, so a secret left from the previous one cannot pass
        // the comparison.
        char secret[96] = "";
        int got = hs_VerifyUserPassword(c.user, 0, secret, 2);
        // Turns both sides into yes or no: a nonzero result is expected exactly where the table
        // has a secret.
        EXPECT_EQ(got != 0, c.secret != nullptr) << c.user;
        if (c.secret) {
            EXPECT_STREQ(secret, c.secret) << c.user;
        }
    }
    add_user("newcomer", "pw", true);
    std::string error;
    ASSERT_TRUE(host::users_del("user7", error)) << error;
    char secret[96];
    EXPECT_NE(hs_VerifyUserPassword("newcomer", 0, secret, 2), 0);
    EXPECT_EQ(hs_VerifyUserPassword("user7", 0, secret, 2), 0);
    // The line after the deleted one has moved up, so this fails if lookups keep using positions
    // from before the edit.
    EXPECT_NE(hs_VerifyUserPassword("user8", 0, secret, 2), 0);
    std::vector<host::UserInfo> users;
    ASSERT_TRUE(host::users_list(users, error)) << error;
    // The file began with 20,000 numbered users and two lines for "twice", 20,002 in all; one add
    // and one delete cancel out. Both "twice" lines are listed although only the first is ever
    // looked up.
    EXPECT_EQ(users.size(), 20002u);
}

TEST_F(Users, UnsafeNamesAreUnknownUsers) {
    // The name with a NUL is built with an explicit length of 5; from a plain literal it would end
    // at "nul" and be a perfectly usable name.
    const std::string names[] = {
        "", ".", "..", "../etc", "a/b", "/abs", "x..y", "a:b", std::string("nul\0x", 5), "tab\there", "line\nbreak",
        "del\x7f", std::string(128, 'n'),
    };
    for (const auto &name : names) {
        std::string error;
        EXPECT_FALSE(host::users_add(name, "pw", false, error)) << "name [" << name << "]";
    }
    // Lines written into the list by hand with such names are ignored too.
    {
        // Appending goes around users_add, so what is tested next is the reading of the list and
        // not the check made when adding.
        std::ofstream out(fs::path(base) / "CORVANE.USR", std::ios::binary | std::ios::app);
        out << "../evil:apop:pw\n..:apop:pw\nok/no:apop:pw\n";
    }
    for (const char *name : {"../evil", "..", "ok/no"}) {
        // Starts with text in it, so the empty string expected below proves that the failing call
        // clears the buffer.
        char buffer[256] = "unchanged";
        EXPECT_EQ(verify(name, "pw"), 0) << name;
        EXPECT_LT(hs_GetUserMailDirectory(buffer, name, 0), 1) << name;
        EXPECT_STREQ(buffer, "") << name;
        char local[128], info[128];
        EXPECT_EQ(hs_LookupLocalUser(name, local, info), 0) << name;
        // A non-null start value shows that a failed open resets the handle, so a caller cannot go
        // on to use or close a stray pointer.
        void *handle = reinterpret_cast<void *>(1);
        EXPECT_EQ(host::hs_OpenMailbox(name, 0, &handle), 0) << name;
        EXPECT_EQ(handle, nullptr);
    }
    // None of the refused calls may have created a directory outside the place where maildrops
    // belong.
    EXPECT_FALSE(fs::exists(fs::path(base) / "evil"));
    // The longest safe name is usable.
    add_user(std::string(127, 'n'), "pw");
}

TEST_F(Users, MailDirectoryUsesTheStoredNameAndIsCreatedWhenMissing) {
    add_user("Ivy", "pw");
    // Adding the user has already created the maildrop, so it is removed to make the lookup create
    // it again.
    fs::remove_all(maildrop("Ivy"));
    char buffer[256];
    ASSERT_GE(hs_GetUserMailDirectory(buffer, "IVY", 0), 1);
    // Asked for as "IVY" but answered with the stored "Ivy"; on a file system that minds case,
    // using the caller's spelling would split one user's mail over several directories.
    EXPECT_EQ(std::string(buffer), maildrop("Ivy").string());
    EXPECT_TRUE(fs::is_directory(maildrop("Ivy")));
    // Failure is any value below 1, so the test does not fix which one, just as success is any
    // value from 1 up.
    EXPECT_LT(hs_GetUserMailDirectory(buffer, "nobody", 0), 1);
    EXPECT_LT(hs_GetUserMailDirectory(buffer, nullptr, 0), 1);
}

TEST_F(Users, AddCreatesThePrivateMaildrop) {
    add_user("jack", "pw");
    struct stat st {};
    ASSERT_EQ(::stat(maildrop("jack").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masks the group and other bits, none of which may be set; the owner's bits are left open.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(Users, LookupLocalUserTakesBareNamesAndLocalDomains) {
    add_user("Kim", "pw");
    // A bare name or one at localhost is local in any case, while another domain is not, even if
    // the part before the "@" is a known user.
    struct Case {
        const char *name;
        int want;
    } cases[] = {
        {"Kim", 1}, {"kim", 1}, {"kim@localhost", 1}, {"KIM@LOCALHOST", 1},
        {"kim@mail.example.com", 0}, {"nobody", 0}, {"nobody@localhost", 0}, {"", 0},
    };
    for (const auto &c : cases) {
        char local[128] = "", info[128] = "";
        int got = hs_LookupLocalUser(c.name, local, info);
        // Any nonzero result counts as found, so both sides are reduced to yes or no first.
        EXPECT_EQ(got != 0, c.want != 0) << c.name;
        if (got)
            EXPECT_STREQ(local, "Kim") << c.name;
    }
    // The same address was refused in the table above; adding its domain, written in another case,
    // makes it local.
    host::mail_set_local_domains({"Mail.Example.com"});
    char local[128];
    EXPECT_NE(hs_LookupLocalUser("kim@mail.example.com", local, nullptr), 0);
    // Bare names still work after the domains are set, and both output buffers may be null when
    // only the answer matters.
    EXPECT_NE(hs_LookupLocalUser("kim", nullptr, nullptr), 0);
}

TEST_F(Users, LayoutInitKeepsAnExistingUserList) {
    add_user("max", "pw");
    std::string error;
    // The fixture already works in this directory, so this repeats the setup on a store in use; it
    // must not replace the list with an empty one.
    ASSERT_TRUE(host::mail_layout_init(base, error)) << error;
    EXPECT_EQ(verify("max", "pw"), 1);
    EXPECT_TRUE(fs::is_directory(fs::path(base) / "QUEUE"));
    EXPECT_FALSE(host::mail_layout_init("", error));
}

TEST_F(Users, NullArgumentsAreRefused) {
    add_user("lee", "pw");
    EXPECT_EQ(hs_VerifyUserPassword(nullptr, 0, nullptr, 1), 0);
    EXPECT_EQ(hs_VerifyUserPassword("lee", 0, nullptr, 1), 0);
    // The user exists, so in both modes it is the missing buffer alone that leads to the refusal.
    EXPECT_EQ(hs_VerifyUserPassword("lee", 0, nullptr, 2), 0);
    EXPECT_EQ(hs_LookupLocalUser(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(hs_GetUserMailDirectory(nullptr, "lee", 0), 0);
}

} // namespace
} // namespace hostmail_test
