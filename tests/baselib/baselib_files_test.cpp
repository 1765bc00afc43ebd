// The file layer: a replacement stopped at each of its steps (the process ending there, or
// the step failing) leaves the old text or the whole new one, never neither; the steps run
// in the order of the durability rule; permission bits and links; exclusive temporary files;
// whole-file locks; the owning descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/baselib.h"
#include "platform/baselib_files.h"
#include "tests/baselib/baselib_temp_dir.h"

namespace {

using baselib_test::TempDir;

std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "(missing)";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> names(const TempDir &dir) {
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

const std::string kOld = "old text\n";
// Large enough to need more than one write on a pipe-sized buffer.
const std::string kNew = std::string(1 << 20, 'n') + "\n";

int g_stop_at = 0;
std::vector<int> g_steps;

int end_process_at(int step) {
    if (step == g_stop_at)
        _exit(0);
    return 0;
}
int fail_at(int step) { return step == g_stop_at ? 1 : 0; }
int record(int step) {
    g_steps.push_back(step);
    return 0;
}

struct StepCase {
    const char *name;
    int step;
    bool new_text; // what the name holds afterwards
};

const StepCase kSteps[] = {
    {"write", FILE_STEP_WRITE, false},
    {"sync", FILE_STEP_SYNC, false},
    {"close", FILE_STEP_CLOSE, false},
    {"rename", FILE_STEP_RENAME, false},
    {"directory sync", FILE_STEP_SYNC_DIRECTORY, true},
};

// A writer that dies at the start of any step leaves the old text or the whole new one.
TEST(Files, WriterEndingAtEachStepLeavesOldOrNewNeverNeither) {
    for (const StepCase &c : kSteps) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("CORVANE.INI");
        write(path, kOld);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_stop_at = c.step;
            file_set_step_hook(end_process_at);
            (void)file_replace(path.c_str(), kNew.data(), kNew.size(), 0600, FILE_DURABLE | FILE_KEEP_MODE);
            _exit(3); // not reached: every step is passed through
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer did not reach the step";
        const std::string got = read(path);
        EXPECT_TRUE(got == (c.new_text ? kNew : kOld)) << "got " << got.size() << " bytes";
    }
}

// A step that fails leaves the old text and no temporary file; only a failed sync of the
// directory comes after the new text is in place (and is still reported).
TEST(Files, FailureAtEachStepLeavesTheOldTextAndNoTemporaryFile) {
    for (const StepCase &c : kSteps) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("POP3.PRO");
        write(path, kOld);
        g_stop_at = c.step;
        file_set_step_hook(fail_at);
        errno = 0;
        const int result = file_replace(path.c_str(), kNew.data(), kNew.size(), 0600, FILE_DURABLE);
        const int error = errno;
        file_set_step_hook(nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, EIO);
        EXPECT_TRUE(read(path) == (c.new_text ? kNew : kOld));
        EXPECT_EQ(names(dir), std::vector<std::string>{"POP3.PRO"});
    }
}

// The order of the durability rule: written, synced, closed, renamed, directory synced; a
// file that need not outlive a crash skips both syncs.
TEST(Files, StepsRunInTheOrderOfTheDurabilityRule) {
    TempDir dir;
    const std::string path = dir.file("F");
    struct {
        unsigned flags;
        std::vector<int> want;
    } cases[] = {
        {FILE_DURABLE, {FILE_STEP_WRITE, FILE_STEP_SYNC, FILE_STEP_CLOSE, FILE_STEP_RENAME, FILE_STEP_SYNC_DIRECTORY}},
        {0, {FILE_STEP_WRITE, FILE_STEP_CLOSE, FILE_STEP_RENAME}},
    };
    for (const auto &c : cases) {
        g_steps.clear();
        file_set_step_hook(record);
        EXPECT_EQ(file_replace(path.c_str(), "x", 1, 0600, c.flags), 1);
        file_set_step_hook(nullptr);
        EXPECT_EQ(g_steps, c.want) << "flags " << c.flags;
        EXPECT_EQ(read(path), "x");
    }
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(Files, PermissionBitsKeptOrNewAndALinkIsReplacedNotFollowed) {
    TempDir dir;
    const std::string kept = dir.file("kept"), plain = dir.file("plain"), fresh = dir.file("fresh");
    for (const std::string &p : {kept, plain}) {
        write(p, kOld);
        ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    }
    ASSERT_EQ(file_replace(kept.c_str(), "a", 1, 0600, FILE_KEEP_MODE | FILE_KEEP_OWNER), 1);
    ASSERT_EQ(file_replace(plain.c_str(), "b", 1, 0600, 0), 1);
    ASSERT_EQ(file_replace(fresh.c_str(), "c", 1, 0604, FILE_KEEP_MODE), 1);
    EXPECT_EQ(mode_of(kept), 0640u);
    EXPECT_EQ(mode_of(plain), 0600u);
    EXPECT_EQ(mode_of(fresh), 0604u);

    const std::string target = dir.file("target"), link = dir.file("link");
    write(target, kOld);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(file_replace(link.c_str(), "d", 1, 0600, FILE_KEEP_MODE), 1);
    EXPECT_EQ(read(target), kOld);
    EXPECT_EQ(read(link), "d");
    EXPECT_EQ(mode_of(link), 0600u) << "the link's target lends nothing";
}

TEST(Files, TemporaryFilesAreFreshNamesBesideTheFile) {
    TempDir dir;
    char temp[512];
    base::UniqueFd a(file_create_beside(dir.file("CORVANEP.CAC").c_str(), "CORVANEP.", ".C$$", 0600, temp, sizeof temp));
    ASSERT_TRUE(a);
    const std::string first = temp;
    EXPECT_EQ(first.rfind(dir.path + "/CORVANEP.", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 4), ".C$$");
    base::UniqueFd b(file_create_beside(dir.file("X").c_str(), nullptr, ".tmp", 0600, temp, sizeof temp));
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(temp).rfind(dir.path + "/X.", 0), 0u) << temp;
    EXPECT_NE(std::string(temp), first);
    char tiny[8];
    errno = 0;
    EXPECT_EQ(file_create_beside(dir.file("X").c_str(), nullptr, ".tmp", 0600, tiny, sizeof tiny), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

// OFD locks exclude another open file of the same file in the same process.
TEST(Files, WholeFileLockExcludesAnotherOpenFile) {
    TempDir dir;
    const std::string path = dir.file("CORVANE.SEQ");
    write(path, "");
    base::UniqueFd first(open(path.c_str(), O_RDWR | O_CLOEXEC)), second(open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(base::lock_whole_file(first.get(), false));
    errno = 0;
    EXPECT_FALSE(base::lock_whole_file(second.get(), false));
    EXPECT_EQ(errno, EAGAIN);
    first.reset();
    EXPECT_TRUE(base::lock_whole_file(second.get(), false)) << "closing the holder ends its lock";
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Files, UniqueFdClosesOnceAndMovesOwnership) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        base::UniqueFd a(raw);
        base::UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        base::UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(is_open(raw));
        EXPECT_TRUE(c.close());
        EXPECT_FALSE(is_open(raw));
        EXPECT_TRUE(c.close()) << "a second close does nothing";
    }
    int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        base::UniqueFd owner(kept);
        EXPECT_EQ(owner.release(), kept);
    }
    EXPECT_TRUE(is_open(kept));
    close(kept);
}

// A replacement that is never committed leaves nothing behind.
TEST(Files, ReplacementAbandonedRemovesItsTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("console.token");
    write(path, kOld);
    {
        base::Replacement r(path, ".corvane-tmp-", "", 0600);
        ASSERT_TRUE(r.open());
        ASSERT_TRUE(base::write_all(r.fd(), "half"));
        EXPECT_EQ(names(dir).size(), 2u);
    }
    EXPECT_EQ(names(dir), std::vector<std::string>{"console.token"});
    EXPECT_EQ(read(path), kOld);
    base::Replacement r(path, ".corvane-tmp-", "", 0600);
    ASSERT_TRUE(base::write_all(r.fd(), "whole\n"));
    ASSERT_TRUE(r.commit(FILE_DURABLE));
    EXPECT_EQ(read(path), "whole\n");
    EXPECT_EQ(names(dir), std::vector<std::string>{"console.token"});
}

} // namespace
