/* Maildrop grants: one holder at a time, between sessions of one process and between
 * processes; release and re-grant; no blocking.
 */
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "hostmail_fixture.h"

namespace hostmail_test {
namespace {

using host::hs_CloseMailbox;
using host::hs_OpenMailbox;

// Mona is stored with a capital so the tests can ask for the same account in other spellings; ned
// gives a second maildrop that must stay free while Mona's is held.
class Mailbox : public MailBase {
protected:
    void SetUp() override {
        // The base setup comes first, since it makes the directory and layout that add_user writes
        // into.
        MailBase::SetUp();
        add_user("Mona", "pw");
        add_user("ned", "pw");
    }
};

TEST_F(Mailbox, SecondSessionInTheSameProcessIsRefusedUntilRelease) {
    void *first = nullptr, *second = nullptr;
    // A grant is a nonzero result plus a handle; a refusal is 0 with the handle left null.
    ASSERT_NE(hs_OpenMailbox("Mona", 0, &first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(hs_OpenMailbox("Mona", 0, &second), 0);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(hs_OpenMailbox("mona", 0, &second), 0) << "another spelling names the same maildrop";
    // Another user's maildrop is independent.
    void *other = nullptr;
    ASSERT_NE(hs_OpenMailbox("ned", 0, &other), 0);
    hs_CloseMailbox(&other);
    EXPECT_EQ(other, nullptr);

    // Closing takes the handle's address and nulls it. The grant that follows, under a third
    // spelling, also shows that the two refused opens left nothing held.
    hs_CloseMailbox(&first);
    EXPECT_EQ(first, nullptr);
    ASSERT_NE(hs_OpenMailbox("MONA", 0, &second), 0);
    hs_CloseMailbox(&second);
}

TEST_F(Mailbox, UnknownUserAndNullArgumentsAreRefused) {
    // Starting from a non-null junk value proves that a refused open writes null itself; with a
    // null start the check would pass even if the handle were left untouched.
    void *handle = reinterpret_cast<void *>(1);
    EXPECT_EQ(hs_OpenMailbox("nobody", 0, &handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(hs_OpenMailbox(nullptr, 0, &handle), 0);
    EXPECT_EQ(hs_OpenMailbox("Mona", 0, nullptr), 0);
    // Both a null address and the address of a null handle must be accepted without effect.
    hs_CloseMailbox(nullptr);
    void *none = nullptr;
    hs_CloseMailbox(&none);
    // None of this left the maildrop held.
    ASSERT_NE(hs_OpenMailbox("Mona", 0, &handle), 0);
    hs_CloseMailbox(&handle);
}

TEST_F(Mailbox, HeldByThisProcessIsLockedForOthers) {
    void *handle = nullptr;
    ASSERT_NE(hs_OpenMailbox("Mona", 0, &handle), 0);
    // Another process sees the lock file locked.
    fs::path lock = maildrop("Mona") / "CORVANE.LCK";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the file anew on purpose: OFD locks belong to the open file description,
        // so a descriptor inherited through fork would share the parent's lock and meet no
        // conflict.
        int fd = ::open(lock.c_str(), O_RDWR);
        if (fd < 0)
            _exit(2);
        // The byte-range locks a host on another machine of a shared store takes: OFD, and
        // the classic per-process kind, which conflicts with them.
        struct flock l {};
        // The start and length stay zero from the initializer, which asks for a lock from the
        // first byte to the end of the file.
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        const bool ofd_taken = ::fcntl(fd, F_OFD_SETLK, &l) == 0;
        l.l_pid = 0;
        const bool posix_taken = ::fcntl(fd, F_SETLK, &l) == 0;
        // _exit keeps the child out of the rest of the test and out of TearDown, which would
        // delete the base directory the parent still uses. Status 0 means both locks were refused,
        // 1 that one was taken, 2 that the file could not be opened.
        _exit(ofd_taken || posix_taken ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process could take the maildrop lock";
    hs_CloseMailbox(&handle);
}

TEST_F(Mailbox, HeldByAnotherProcessIsRefusedHere) {
    // Two pipes put the processes in step: the child reports 'L' once it holds the maildrop, waits
    // for a byte, closes, then reports 'R'.
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If the child kept its copy of this write end, its read below would never see end of file
        // when the parent fails.
        close(to_child[1]);
        close(to_parent[0]);
        void *handle = nullptr;
        char state = hs_OpenMailbox("Mona", 0, &handle) ? 'L' : 'F';
        if (write(to_parent[1], &state, 1) != 1)
            _exit(3);
        char go;
        if (read(to_child[0], &go, 1) != 1) // the parent's end closes on any failure
            _exit(4);
        hs_CloseMailbox(&handle);
        state = 'R';
        _exit(write(to_parent[1], &state, 1) == 1 ? 0 : 5);
    }
    close(to_child[0]);
    // With the parent's copy closed, a child that dies early turns the read below into end of file
    // instead of a hang.
    close(to_parent[1]);
    char state = 0;
    ASSERT_EQ(read(to_parent[0], &state, 1), 1);
    ASSERT_EQ(state, 'L') << "the child could not take the maildrop";

    void *handle = nullptr;
    EXPECT_EQ(hs_OpenMailbox("Mona", 0, &handle), 0) << "granted while another process holds it";
    EXPECT_EQ(handle, nullptr);
    void *other = nullptr;
    EXPECT_NE(hs_OpenMailbox("ned", 0, &other), 0);
    hs_CloseMailbox(&other);

    char go = 'Q';
    ASSERT_EQ(write(to_child[1], &go, 1), 1);
    // The child sends 'R' after closing the mailbox, so the reopening below cannot race with the
    // release.
    ASSERT_EQ(read(to_parent[0], &state, 1), 1);
    EXPECT_EQ(state, 'R');
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(to_child[1]);
    close(to_parent[0]);

    ASSERT_NE(hs_OpenMailbox("Mona", 0, &handle), 0) << "not granted after the other process let go";
    hs_CloseMailbox(&handle);
}

TEST_F(Mailbox, AProcessThatDiesReleasesItsMaildrop) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void *handle = nullptr;
        _exit(hs_OpenMailbox("ned", 0, &handle) ? 0 : 1); // exits holding it
    }
    int status = 0;
    // Until the child has been waited for it may still hold the maildrop. It never calls
    // hs_CloseMailbox, so the release has to come from the end of the process.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    void *handle = nullptr;
    ASSERT_NE(hs_OpenMailbox("ned", 0, &handle), 0);
    hs_CloseMailbox(&handle);
}

} // namespace
} // namespace hostmail_test
