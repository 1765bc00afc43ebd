// Whole-file replacement: the copy lands complete or not at all, and permission bits follow
// the old target (or the source, for a new target).
#include <sys/stat.h>

#include <vector>

#include "config/config_file.h"
#include "platform/baselib.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

// Copies and replaces files in the fixture's base directory, then reads back their content, their
// permission bits and the number of files left. config_replace_file hands a stream to a callback
// whose result decides whether the new content takes the old file's place.
class FileTest : public ConfigTest {
  protected:
    unsigned mode_of(const std::string &name) {
        struct stat st {};
        EXPECT_EQ(stat(path(name).c_str(), &st), 0) << name;
        return st.st_mode & 0777;
    }
};

TEST_F(FileTest, CopyKeepsPermissionBits) {
    write("key.pem", "SECRET\n");
    chmod(path("key.pem").c_str(), 0600);
    ASSERT_TRUE(config_copy_file(path("key.pem").c_str(), path("copy.pem").c_str()));
    EXPECT_EQ(read("copy.pem"), "SECRET\n");
    EXPECT_EQ(mode_of("copy.pem"), 0600u);

    write("target", "old\n");
    chmod(path("target").c_str(), 0640);
    // The source has 0600 and the target 0640; the content comes from the first, the bits stay
    // those of the second.
    ASSERT_TRUE(config_copy_file(path("key.pem").c_str(), path("target").c_str()));
    EXPECT_EQ(mode_of("target"), 0640u);
}

TEST_F(FileTest, FailedWriteLeavesOldFile) {
    write("live", "old\n");
    // Text has already been written when the callback reports failure, so this shows that it went
    // somewhere other than the live file.
    EXPECT_FALSE(config_replace_file(path("live"), [](FILE *f) {
        std::fputs("half", f);
        return false;
    }));
    EXPECT_EQ(read("live"), "old\n");
    EXPECT_FALSE(config_copy_file(path("missing").c_str(), path("live").c_str()));
    EXPECT_FALSE(config_copy_file(base_.c_str(), path("live").c_str())); // a directory
    EXPECT_EQ(read("live"), "old\n");
    size_t files = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(base_))
        ++files;
    EXPECT_EQ(files, 1u); // no temporary copy left behind
}

std::vector<int> g_config_steps;
int config_step(int step) {
    g_config_steps.push_back(step);
    return 0;
}

// Settings, list and copied files are written, synced, renamed over the old file, and then
// the directory is synced: a save outlives a crash.
TEST_F(FileTest, ReplacementsAndCopiesAreDurable) {
    write("key.pem", "SECRET\n");
    write("live", "old\n");
    const std::vector<int> durable = {FILE_STEP_WRITE, FILE_STEP_SYNC, FILE_STEP_CLOSE, FILE_STEP_RENAME,
                                      FILE_STEP_SYNC_DIRECTORY};
    g_config_steps.clear();
    file_set_step_hook(config_step);
    const bool replaced = config_replace_file(path("live"), [](FILE *f) { return std::fputs("new\n", f) >= 0; });
    const std::vector<int> replace_steps = g_config_steps;
    g_config_steps.clear();
    const bool copied = config_copy_file(path("key.pem").c_str(), path("copy.pem").c_str());
    file_set_step_hook(nullptr);
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(copied);
    EXPECT_EQ(replace_steps, durable);
    EXPECT_EQ(g_config_steps, durable);
    EXPECT_EQ(read("live"), "new\n");
    EXPECT_EQ(read("copy.pem"), "SECRET\n");
}

TEST_F(FileTest, ResolvesBaseNames) {
    // A bare name or a "base:" name lands in the base directory; a name with a slash is left
    // alone, even a relative one.
    EXPECT_EQ(config_resolve_path("CORVANEP.ACL"), path("CORVANEP.ACL"));
    EXPECT_EQ(config_resolve_path("base:POP3.PRO"), path("POP3.PRO"));
    EXPECT_EQ(config_resolve_path("/etc/x.acl"), "/etc/x.acl");
    EXPECT_EQ(config_resolve_path("dir/x.acl"), "dir/x.acl");
}

} // namespace
} // namespace cp::test
