// CORVANE.INI section replacement and reading: the named section's body is replaced, every
// other byte stays, and a failed replacement leaves the old file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "host_ini.h"
#include "platform/baselib.h"
#include "tests/support/ini_section_cases.h"

namespace {

struct IniCase {
    const char *what;
    std::string ini, section, body, want;
};

TEST(IniWithSection, ReplacesOnlyTheNamedSection) {
    const IniCase cases[] = {
        {"middle section", "[GENERAL]\nMYNAME: a\n[CorvaneP]\nStack : 1\nTimeout : 2\n[Other]\nx: 1\n", "[CorvaneP]",
         "Timeout : 30\n", "[GENERAL]\nMYNAME: a\n[CorvaneP]\nTimeout : 30\n[Other]\nx: 1\n"},
        {"last section, no final line end", "[GENERAL]\nA: 1\n[CorvaneP]\nStack : 1", "[CorvaneP]", "Stack : 2\n",
         "[GENERAL]\nA: 1\n[CorvaneP]\nStack : 2\n"},
        {"header matched without regard to case, name without brackets", "[corvanep]\nold\n[X]\n", "CorvaneP",
         "new\n", "[corvanep]\nnew\n[X]\n"},
        {"missing section appended", "[GENERAL]\nA: 1", "[CorvaneP]", "Stack : 2\n",
         "[GENERAL]\nA: 1\n[CorvaneP]\nStack : 2\n"},
        {"empty file", "", "[CorvaneP]", "Stack : 2\n", "[CorvaneP]\nStack : 2\n"},
        {"repeated section dropped", "[CorvaneP]\na\n[G]\ng\n[CorvaneP]\nb\n[H]\n", "[CorvaneP]", "c\n",
         "[CorvaneP]\nc\n[G]\ng\n[H]\n"},
        {"CRLF file keeps CRLF, body lines converted", "[G]\r\nA: 1\r\n[CorvaneP]\r\nold\r\n[H]\r\n", "[CorvaneP]",
         "n1\nn2\r\n", "[G]\r\nA: 1\r\n[CorvaneP]\r\nn1\r\nn2\r\n[H]\r\n"},
        {"empty body empties the section", "[CorvaneP]\na\nb\n[G]\n", "[CorvaneP]", "", "[CorvaneP]\n[G]\n"},
        {"body without final line end", "[CorvaneP]\n[G]\n", "[CorvaneP]", "a\nb", "[CorvaneP]\na\nb\n[G]\n"},
        {"prefix of another name is not the section", "[CorvanePX]\nkeep\n", "[CorvaneP]", "n\n",
         "[CorvanePX]\nkeep\n[CorvaneP]\nn\n"},
        {"comments and odd bytes elsewhere untouched", "; c\n[G]\n\x01\xff junk\n[CorvaneP]\nx\n", "[CorvaneP]", "y\n",
         "; c\n[G]\n\x01\xff junk\n[CorvaneP]\ny\n"},
    };
    for (const IniCase &c : cases)
        EXPECT_EQ(host::ini_with_section(c.ini, c.section, c.body), c.want) << c.what;
}

// The module's reader runs the same texts (tests/config/load_test.cpp): the rewrite replaces
// exactly the lines the module took for its section.
TEST(IniWithSection, SectionsEndWhereTheModuleStopsReading) {
    for (const cp::test::IniSectionCase &c : cp::test::kIniSectionCases)
        EXPECT_EQ(host::ini_with_section(c.ini, "[CorvaneP]", cp::test::kRewrittenBody), c.rewritten) << c.what;
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvane-ini-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ini = dir + "/CORVANE.INI";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    void write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in the directory.
    std::set<std::string> entries() {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }
    std::string dir, ini;
};

TEST_F(IniFileTest, ReplaceRewritesFileKeepsModeLeavesNoTemporary) {
    write(ini, "[GENERAL]\nMYNAME: host\n[CorvaneP]\nStack : 1\n");
    ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
    write(dir + "/CPCONFIG.$$$", "Stack : 32768\nTimeout : 30\n");
    std::string error;
    ASSERT_TRUE(host::ini_replace_section(ini, "[CorvaneP]", dir + "/CPCONFIG.$$$", error)) << error;
    EXPECT_EQ(read(ini), "[GENERAL]\nMYNAME: host\n[CorvaneP]\nStack : 32768\nTimeout : 30\n");
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), (std::set<std::string>{"CORVANE.INI", "CORVANE.INI.LCK", "CPCONFIG.$$$"}))
        << "a temporary file was left (the lock file stays, as the user list's does)";
}

TEST_F(IniFileTest, ASaveByRootKeepsTheServersOwnershipOrRefuses) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files as another user";
    // The base directory belongs to the server's user (nobody); the module's save runs as root.
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    write(dir + "/CPCONFIG.$$$", "Timeout : 30\n");
    struct Case {
        const char *what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool saved;
    } cases[] = {
        {"the server's file keeps its owner", 65534, 65534, 0640, true},
        {"a root-only file is not rewritten", 0, 0, 0600, false},
    };
    for (const auto &c : cases) {
        write(ini, "[CorvaneP]\nStack : 1\n");
        ASSERT_EQ(chown(ini.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(ini.c_str(), c.mode), 0);
        std::string error;
        EXPECT_EQ(host::ini_replace_section(ini, "[CorvaneP]", dir + "/CPCONFIG.$$$", error), c.saved) << c.what;
        struct stat st {};
        ASSERT_EQ(stat(ini.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid) << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
        EXPECT_EQ(read(ini), c.saved ? "[CorvaneP]\nTimeout : 30\n" : "[CorvaneP]\nStack : 1\n") << c.what;
        if (!c.saved) {
            EXPECT_NE(error.find("could not read it"), std::string::npos) << error;
        }
    }
}

TEST_F(IniFileTest, MissingBodyFileLeavesIniUntouched) {
    write(ini, "[CorvaneP]\nStack : 1\n");
    std::string error;
    EXPECT_FALSE(host::ini_replace_section(ini, "[CorvaneP]", dir + "/nonexistent", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read(ini), "[CorvaneP]\nStack : 1\n");
}

TEST_F(IniFileTest, FailedWriteLeavesIniUntouchedAndNoTemporary) {
    write(ini, "[CorvaneP]\nStack : 1\n");
    write(dir + "/body", std::string(100000, 'x') + "\n");
    // A file-size limit makes the write fail (as it would on a full disk), also for root.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        _exit(host::ini_replace_section(ini, "[CorvaneP]", dir + "/body", error) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the replacement must report the failed write";
    EXPECT_EQ(read(ini), "[CorvaneP]\nStack : 1\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"CORVANE.INI", "CORVANE.INI.LCK", "body"}))
        << "a temporary file was left";
}

TEST_F(IniFileTest, SectionValuesReadKeysAndValuesOfOneSection) {
    write(ini, "[GENERAL]\r\nMYNAME : mail.example\r\n[EventDaemon]\nExtension: /a.so\n; Extension: /c.so\n"
               "junk line\nExtension=/b.so\n:novalue\n[Notes\nExtension: /notes.so\n [CorvaneP]\nExtension: /no.so\n");
    auto general = host::ini_section_values(ini, "[general]");
    ASSERT_EQ(general.size(), 1u);
    EXPECT_EQ(general[0].first, "MYNAME");
    EXPECT_EQ(general[0].second, "mail.example");
    auto events = host::ini_section_values(ini, "EventDaemon");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].second, "/a.so");
    EXPECT_EQ(events[1].second, "/b.so");
    EXPECT_TRUE(host::ini_section_values(dir + "/missing.ini", "GENERAL").empty());
}

TEST_F(IniFileTest, ExclusiveTemporaryNamesAreFreshFiles) {
    std::string a, b;
    int fa = host::create_exclusive_temp(dir, "CP", ".TMP", a);
    int fb = host::create_exclusive_temp(dir, "CP", ".TMP", b);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    close(fa);
    close(fb);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(dir + "/CP", 0), 0u) << a;
    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace

namespace {
std::vector<int> g_ini_steps;
int record_ini_step(int step) {
    g_ini_steps.push_back(step);
    return 0;
}
} // namespace

// A section rewrite outlives a crash: the new file is synced, closed, renamed over
// CORVANE.INI, and then the directory is synced so that the rename itself is on disk.
TEST_F(IniFileTest, ReplaceSyncsTheFileThenRenamesThenSyncsTheDirectory) {
    write(ini, "[CorvaneP]\nStack : 1\n");
    write(dir + "/CPCONFIG.$$$", "Timeout : 30\n");
    g_ini_steps.clear();
    file_set_step_hook(record_ini_step);
    std::string error;
    const bool saved = host::ini_replace_section(ini, "[CorvaneP]", dir + "/CPCONFIG.$$$", error);
    file_set_step_hook(nullptr);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(g_ini_steps,
              (std::vector<int>{FILE_STEP_SYNC, FILE_STEP_CLOSE, FILE_STEP_RENAME, FILE_STEP_SYNC_DIRECTORY}));
}
