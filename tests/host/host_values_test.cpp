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

#include "host_value_services.h"
#include "host_values.h"
#include "platform/baselib.h"
#include "platform/host_interface.h"

namespace {

// Gives each test its own base directory and removes it afterwards. The host keeps the directory
// and its values for the whole process, so a test must call values_init with its own directory
// before it relies on them.
class ValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/corvane-values-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_F(ValuesTest, ServerNameAndScratchDirectory) {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before values_init reads it. The blanks around the colon must not become
    // part of the name.
    std::ofstream(dir + "/CORVANE.INI") << "[GENERAL]\nMYNAME : pop.example\n[CorvaneP]\n";
    std::string error;
    ASSERT_TRUE(host::values_init(dir, error)) << error;
    EXPECT_STREQ(pth_get_base(), dir.c_str());
    // Host values come back as one integer type. For the name and the scratch directory it holds
    // the address of a text, hence the casts.
    EXPECT_STREQ(reinterpret_cast<const char *>(host::hv_GetHostValue(HOST_VALUE_SERVER_NAME)), "pop.example");
    std::string scratch = reinterpret_cast<const char *>(host::hv_GetHostValue(HOST_VALUE_SCRATCH));
    EXPECT_EQ(scratch, dir + "/SCRATCH");
    struct stat st {};
    ASSERT_EQ(stat(scratch.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Ids without a value in this host and a wholly unknown one both answer 0, so a module cannot
    // tell them apart.
    for (int id : {HOST_VALUE_MAIN_WINDOW, HOST_VALUE_FONT, HOST_VALUE_ACL_LOCKED, 12345})
        EXPECT_EQ(host::hv_GetHostValue(id), 0) << id;
}

// This test writes no CORVANE.INI, so it also shows that values_init succeeds without one.
TEST_F(ValuesTest, TemporaryFilesAreFreshAndInScratch) {
    std::string error;
    ASSERT_TRUE(host::values_init(dir, error)) << error;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char name[260] = {};
        ASSERT_EQ(host::hv_RunHostUtility(HOST_UTILITY_TEMPFILE, name, 0), 1);
        // rfind with position 0 can match at the very start only, which makes this a test for the
        // prefix.
        EXPECT_EQ(std::string(name).rfind(dir + "/SCRATCH/", 0), 0u) << name;
        EXPECT_EQ(access(name, F_OK), 0) << "created, so that no one else can take the name";
        names.insert(name);
    }
    // A repeated name would leave the set with fewer than 20 entries.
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
        // Filling the buffer first makes an untouched one visible. For a name that does not fit,
        // the call must still write a NUL at the start, so the result reads as empty and not as a
        // cut path.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(host::hv_ExpandPath(out, c.in, c.size), c.want_rc) << c.what;
        EXPECT_EQ(std::string(out), c.want) << c.what;
    }
    EXPECT_EQ(host::hv_ExpandPath(nullptr, "x", 10), 0);
}

} // namespace

namespace {

// Where this host's own files go: the command line, then the environment, then [Host]
// Local_Dir of the shared CORVANE.INI ("%h" the machine's short name, relative names below
// the base), else the base itself; "local:" names resolve there.
TEST_F(ValuesTest, LocalDirectoryByPrecedence) {
    char name[256] = {};
    // One byte less than the array is offered, so the name stays terminated even if it is cut.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    // Without a dot, find gives npos and substr keeps the whole name.
    std::string shortname = std::string(name).substr(0, std::string(name).find('.'));
    struct Case {
        const char *what;
        std::string option, env, ini;
        std::string want;
    } cases[] = {
        {"nothing set", "", "", "", dir},
        {"ini absolute with %h", "", "", dir + "/hosts/%h/", dir + "/hosts/" + shortname},
        {"ini relative", "", "", "LOCAL-%h-%h", dir + "/LOCAL-" + shortname + "-" + shortname},
        {"env over ini", "", dir + "/env", "elsewhere", dir + "/env"},
        {"option over env", dir + "/opt", dir + "/env", "elsewhere", dir + "/opt"},
    };
    // Each case sets all three sources again, with an empty option or an unset variable standing
    // for "not given". The ini cases show that every %h is replaced and that a trailing slash is
    // dropped from the result.
    for (const Case &c : cases) {
        std::ofstream(dir + "/CORVANE.INI") << "[GENERAL]\n[Host]\n" << (c.ini.empty() ? "" : "Local_Dir : " + c.ini)
                                            << "\n";
        host::set_local_dir_option(c.option);
        if (c.env.empty())
            unsetenv("CORVANE_LOCAL_DIR");
        else
            setenv("CORVANE_LOCAL_DIR", c.env.c_str(), 1);
        EXPECT_EQ(host::resolve_local_dir(dir), c.want) << c.what;
    }
    // The option and the variable belong to the process and outrank the ini file. Left set, they
    // would override the "here" written below and reach into later tests.
    host::set_local_dir_option("");
    unsetenv("CORVANE_LOCAL_DIR");

    std::ofstream(dir + "/CORVANE.INI") << "[GENERAL]\n[Host]\nLocal_Dir : here\n";
    std::string error;
    ASSERT_TRUE(host::values_init(dir, error)) << error;
    EXPECT_EQ(host::local_dir(), dir + "/here");
    // Scratch files follow the local directory, while "base:" names below still resolve in the
    // shared base. The two must not be mixed up once they differ.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(host::hv_GetHostValue(HOST_VALUE_SCRATCH))),
              dir + "/here/SCRATCH");
    char out[512];
    ASSERT_EQ(host::hv_ExpandPath(out, "local:SESSIONS", sizeof out), 1);
    EXPECT_EQ(std::string(out), dir + "/here/SESSIONS");
    ASSERT_EQ(host::hv_ExpandPath(out, "base:CORVANE.USR", sizeof out), 1);
    EXPECT_EQ(std::string(out), dir + "/CORVANE.USR");
    char small[8];
    EXPECT_EQ(host::hv_ExpandPath(small, "local:SESSIONS", sizeof small), 0) << "a cut name would name another file";
    EXPECT_STREQ(pth_make_path(out, sizeof out, "local:LOGS", "A.LOG"), (dir + "/here/LOGS/A.LOG").c_str());
    // Back to one host on the base directory for the other tests.
    std::ofstream(dir + "/CORVANE.INI") << "[GENERAL]\n";
    ASSERT_TRUE(host::values_init(dir, error)) << error;
    EXPECT_EQ(host::local_dir(), dir);
}

} // namespace
