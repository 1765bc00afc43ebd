/* The ownership model: tools run as root on a base directory that belongs to the server's
 * user keep the owner and mode of what they replace, give what they create to the server's
 * user, and refuse to leave a file the server's user could not read.
 * These cases need root (to own files as another user); they are skipped otherwise.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "hostmail_fixture.h"
#include "mail_internal.h"
#include "mail_owner.h"

namespace hostmail_test {
namespace {

constexpr uid_t kServer = 65534; // nobody
constexpr gid_t kServerGroup = 65534;

class Ownership : public MailBase {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to own files as another user";
        MailBase::SetUp();
        add_user("olga", "pw");
        // The base directory as `corvane init --owner nobody` leaves it.
        for (auto &e : fs::recursive_directory_iterator(base))
            ASSERT_EQ(::lchown(e.path().c_str(), kServer, kServerGroup), 0);
        ASSERT_EQ(::chown(base.c_str(), kServer, kServerGroup), 0);
    }
    void TearDown() override {
        host::set_server_user("", "");
        MailBase::TearDown();
    }
    static struct stat stat_of(const fs::path &p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st;
    }
    void set_owner(const fs::path &p, uid_t uid, gid_t gid, mode_t mode) {
        ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    }
};

TEST_F(Ownership, AReplacedFileKeepsItsOwnerAndModeOrIsRefused) {
    struct Case {
        const char *label;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool accepted; // the server's user could read the result
    } cases[] = {
        {"the server's own file", kServer, kServerGroup, 0600, true},
        {"group-readable for the server", 0, kServerGroup, 0640, true},
        {"root-only: the server could not read it", 0, 0, 0600, false},
        {"the server's group without read", 0, kServerGroup, 0600, false},
        {"world-readable", 0, 0, 0644, true},
    };
    fs::path file = fs::path(base) / "SOME.TXT";
    for (const auto &c : cases) {
        { std::ofstream(file) << "old"; }
        set_owner(file, c.uid, c.gid, c.mode);
        std::string error;
        bool ok = host::mail_detail::replace_file(file.string(), "new", 0600, error);
        EXPECT_EQ(ok, c.accepted) << c.label << ": " << error;
        struct stat st = stat_of(file);
        EXPECT_EQ(st.st_uid, c.uid) << c.label;
        EXPECT_EQ(st.st_gid, c.gid) << c.label;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.label;
        EXPECT_EQ(read_file(file), c.accepted ? "new" : "old") << c.label;
        if (!c.accepted) {
            EXPECT_NE(error.find("the server's user nobody"), std::string::npos) << error;
        }
        EXPECT_TRUE(names_in(base, ".TMP").empty()) << c.label;
    }
}

TEST_F(Ownership, ToolsRunAsRootLeaveEverythingToTheServersUser) {
    std::string error, name;
    ASSERT_TRUE(host::users_add("pat", "pw", false, error)) << error;
    ASSERT_TRUE(host::users_passwd("olga", "new", false, error)) << error;
    ASSERT_TRUE(host::deliver_text("pat", "Subject: x\n\nhi\n", name, error)) << error;
    fs::path b = base;
    for (fs::path p : {b / "CORVANE.USR", b / "CORVANE.ULK", b / "MAIL" / "pat", b / "MAIL" / "pat" / name,
                       b / "MAIL" / "pat" / "CORVANE.SEQ"}) {
        struct stat st = stat_of(p);
        EXPECT_EQ(st.st_uid, kServer) << p;
        EXPECT_EQ(st.st_gid, kServerGroup) << p;
    }
    EXPECT_EQ(stat_of(b / "CORVANE.USR").st_mode & 07777, 0600u);
}

TEST_F(Ownership, TheUserTheServerRunsAsCountsOverTheOwner) {
    // [Host] User names the server's user; the base directory's owner no longer decides.
    fs::path list = fs::path(base) / "CORVANE.USR";
    set_owner(list, kServer, kServerGroup, 0600);
    std::string error;
    host::set_server_user("root", "");
    EXPECT_TRUE(host::users_add("pat", "pw", false, error)) << "root reads every file: " << error;
    set_owner(list, 0, 0, 0600);
    host::set_server_user("nobody", "");
    EXPECT_FALSE(host::users_add("quinn", "pw", false, error));
    EXPECT_NE(error.find("the server's user nobody could not read it"), std::string::npos) << error;
    host::set_server_user("no-such-user-here", "");
    EXPECT_FALSE(host::users_add("quinn", "pw", false, error));
    EXPECT_NE(error.find("no such user: no-such-user-here ([Host] User)"), std::string::npos) << error;
}

TEST_F(Ownership, AUserFileTheServerCannotReadIsNotRewritten) {
    fs::path list = fs::path(base) / "CORVANE.USR";
    set_owner(list, 0, 0, 0600);
    std::string before = read_file(list), error;
    EXPECT_FALSE(host::users_add("pat", "pw", false, error));
    EXPECT_NE(error.find("could not read it"), std::string::npos) << error;
    EXPECT_EQ(read_file(list), before);
}

TEST_F(Ownership, ALinkInTheFilesPlaceLendsItNoOwnerOrMode) {
    // A link where the file was: the new copy replaces the link itself, as a new file of the
    // server's user; the link's target (root's, here) is neither changed nor imitated.
    fs::path target = fs::path(base) / "ROOTS.TXT", file = fs::path(base) / "SOME.TXT";
    { std::ofstream(target) << "root's"; }
    set_owner(target, 0, 0, 0644);
    fs::create_symlink(target, file);
    std::string error;
    ASSERT_TRUE(host::mail_detail::replace_file(file.string(), "new", 0600, error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kServer);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(read_file(target), "root's");
    EXPECT_EQ(stat_of(target).st_uid, 0u);
}

} // namespace
} // namespace hostmail_test
