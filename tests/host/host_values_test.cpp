// Host values and file naming: the server name from [GENERAL] MYNAME, the scratch directory,
// fresh temporary names (created exclusively, never reused), and "base:" expansion bounded by
// the caller's buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "host_values.h"
#include "platform/baselib.h"
#include "platform/host_interface.h"

namespace {

class ValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvane-values-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_F(ValuesTest, ServerNameAndScratchDirectory) {
    std::ofstream(dir + "/CORVANE.INI") << "[GENERAL]\nMYNAME : pop.example\n[CorvaneP]\n";
    std::string error;
    ASSERT_TRUE(host::values_init(dir, error)) << error;
    EXPECT_STREQ(pth_get_base(), dir.c_str());
    EXPECT_STREQ(reinterpret_cast<const char *>(host::hv_GetHostValue(HOST_VALUE_SERVER_NAME)), "pop.example");
    std::string scratch = reinterpret_cast<const char *>(host::hv_GetHostValue(HOST_VALUE_SCRATCH));
    EXPECT_EQ(scratch, dir + "/SCRATCH");
    struct stat st {};
    ASSERT_EQ(stat(scratch.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    for (int id : {HOST_VALUE_MAIN_WINDOW, HOST_VALUE_FONT, HOST_VALUE_ACL_LOCKED, 12345})
        EXPECT_EQ(host::hv_GetHostValue(id), 0) << id;
}

TEST_F(ValuesTest, TemporaryFilesAreFreshAndInScratch) {
    std::string error;
    ASSERT_TRUE(host::values_init(dir, error)) << error;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char name[260] = {};
        ASSERT_EQ(host::hv_RunHostUtility(HOST_UTILITY_TEMPFILE, name, 0), 1);
        EXPECT_EQ(std::string(name).rfind(dir + "/SCRATCH/", 0), 0u) << name;
        EXPECT_EQ(access(name, F_OK), 0) << "created, so that no one else can take the name";
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    ASSERT_EQ(std::system(("rm -rf '" + dir + "/SCRATCH'").c_str()), 0);
    char name[260] = {};
    EXPECT_EQ(host::hv_RunHostUtility(HOST_UTILITY_TEMPFILE, name, 0), 1) << "a removed scratch directory is made anew";
    EXPECT_EQ(host::hv_RunHostUtility(HOST_UTILITY_HELP, nullptr, 81), 1);
    EXPECT_EQ(host::hv_RunHostUtility(99, nullptr, 0), 0);
}

TEST_F(ValuesTest, ExpandPath) {
    std::string error;
    ASSERT_TRUE(host::values_init(dir, error)) << error;
    struct Case {
        const char *what, *in;
        int size;
        int want_rc;
        std::string want;
    } cases[] = {
        {"base: prefix", "base:CORVANEP.LOG", 260, 1, dir + "/CORVANEP.LOG"},
        {"prefix in other case", "BASE:X", 260, 1, dir + "/X"},
        {"plain name unchanged", "/var/log/cp.log", 260, 1, "/var/log/cp.log"},
        {"relative name unchanged", "cp.log", 260, 1, "cp.log"},
        {"too long for the buffer gives nothing", "/var/log/cp.log", 8, 0, ""},
        {"expansion too long gives nothing", "base:CORVANEP.LOG", static_cast<int>(dir.size()) + 5, 0, ""},
    };
    for (const Case &c : cases) {
        char out[260];
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(host::hv_ExpandPath(out, c.in, c.size), c.want_rc) << c.what;
        EXPECT_EQ(std::string(out), c.want) << c.what;
    }
    EXPECT_EQ(host::hv_ExpandPath(nullptr, "x", 10), 0);
}

} // namespace
