// [Host] Max_Sessions: what a line gives or why it is refused, the default without one, the
// value the module is handed (GetHostValue HOST_VALUE_MAX_SESSIONS), and the open files such
// a limit needs against the process's limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host_file_limit.h"
#include "host_session_limit.h"
#include "host_value_services.h"
#include "platform/host_interface.h"

namespace {

// The limit in force is shared by the whole process, so the teardown puts back 100. Without that,
// the 2500 set by one test would reach later ones, and the check of the default would depend on
// the order in which tests run.
class SessionLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/corvane-limit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ini = dir + "/CORVANE.INI";
    }
    void TearDown() override {
        host::session_limit_set(100);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir, ini;
};

// A missing line gives the default, but a line that is present must be good: an empty value or one
// with a tail is refused rather than replaced by 100. The last line decides, so a bad one after a
// good one refuses the file. The twenty nines exceed what 64 bits hold and must be refused, not
// wrapped into some smaller number.
TEST_F(SessionLimitTest, ValuesOfTheLine) {
    struct Case {
        const char *name;
        const char *file;
        bool accepted;
        int limit; // accepted: the value read
    };
    const Case cases[] = {
        {"no line: the default", "[Host]\nUser : mail\n", true, 100},
        {"no [Host] section", "[CorvaneP]\nMax_Sessions : 7\n", true, 100},
        {"a thousand", "[Host]\nMax_Sessions : 1000\n", true, 1000},
        {"any case of the key", "[host]\nmax_sessions : 5000\n", true, 5000},
        {"the last line counts", "[Host]\nMax_Sessions : 5\nMax_Sessions : 6\n", true, 6},
        {"the smallest", "[Host]\nMax_Sessions : 1\n", true, 1},
        {"the largest", "[Host]\nMax_Sessions : 100000\n", true, 100000},
        {"none at all", "[Host]\nMax_Sessions : 0\n", false, 0},
        {"negative", "[Host]\nMax_Sessions : -5\n", false, 0},
        {"past any site", "[Host]\nMax_Sessions : 100001\n", false, 0},
        {"past 64 bits", "[Host]\nMax_Sessions : 99999999999999999999\n", false, 0},
        {"not a number", "[Host]\nMax_Sessions : lots\n", false, 0},
        {"a number with a tail", "[Host]\nMax_Sessions : 500 sessions\n", false, 0},
        {"empty", "[Host]\nMax_Sessions :\n", false, 0},
        {"a good line then a bad one", "[Host]\nMax_Sessions : 500\nMax_Sessions : x\n", false, 0},
    };
    for (const Case &c : cases) {
        std::ofstream(ini) << c.file;
        // Starts at -1, a value no accepted line can give, so a refused line can be seen to leave
        // the caller's variable untouched.
        int limit = -1;
        std::string error;
        const bool accepted = host::session_limit_config(ini, limit, error);
        EXPECT_EQ(accepted, c.accepted) << c.name << ": " << error;
        if (c.accepted) {
            EXPECT_EQ(limit, c.limit) << c.name;
            EXPECT_EQ(error, "") << c.name;
        } else {
            EXPECT_EQ(limit, -1) << c.name << ": a refused value is not handed out";
            EXPECT_NE(error.find("[Host] Max_Sessions '"), std::string::npos) << c.name << ": " << error;
            EXPECT_NE(error.find("is not a number of sessions from 1 to 100000"), std::string::npos)
                << c.name << ": " << error;
        }
    }
}

TEST_F(SessionLimitTest, TheModuleIsHandedTheLimitInForce) {
    // Has to come before the set below, as it checks the value that holds when nothing has been
    // configured.
    EXPECT_EQ(host::session_limit(), 100) << "the default before any configuration";
    EXPECT_EQ(host::hv_GetHostValue(HOST_VALUE_MAX_SESSIONS), 100);
    host::session_limit_set(2500);
    EXPECT_EQ(host::hv_GetHostValue(HOST_VALUE_MAX_SESSIONS), 2500);
}

// The need is three files for each session and 64 besides: 3 * 100 + 64 = 364, and 3 * 1000 + 64 =
// 3064. An empty text means that the limit suffices, and exactly reaching it still does.
TEST(OpenFileLimit, ShortfallNamesWhatIsNeeded) {
    EXPECT_EQ(host::files_needed(100), 364);
    EXPECT_EQ(host::open_file_shortfall(100, 1024), "") << "the default fits the usual soft limit";
    EXPECT_EQ(host::open_file_shortfall(100, -1), "") << "unlimited";
    EXPECT_EQ(host::open_file_shortfall(320, 1024), "") << "3 * 320 + 64 = 1024 fits exactly";
    const std::string short_of = host::open_file_shortfall(1000, 1024);
    EXPECT_NE(short_of.find("Max_Sessions 1000 may need 3064 open files, but the limit is 1024"), std::string::npos)
        << short_of;
}

// Run in a child: the raised limit stays with the process.
TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // The child below sets its soft limit to 64, which the system refuses if the hard limit is
    // lower. An unlimited hard limit has no plain number to look for in the reported line.
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 64)
        GTEST_SKIP() << "an unlimited or tiny hard limit";
    // The exit status tells the outcome: 0 when the soft limit again equals the hard one and the
    // line reads as expected, 1 when either differs, 3 when the limit could not be lowered first.
    // Raising a soft limit up to the hard one needs no privilege, so the test works for an
    // ordinary user.
    EXPECT_EXIT(
        {
            rlimit low = before;
            low.rlim_cur = 64;
            if (setrlimit(RLIMIT_NOFILE, &low) != 0)
                std::_Exit(3);
            std::string shortfall;
            const std::string line = host::raise_open_file_limit(100, shortfall);
            rlimit now{};
            getrlimit(RLIMIT_NOFILE, &now);
            const std::string want = "open files: up to " + std::to_string(before.rlim_max) + " (raised from 64";
            std::_Exit(now.rlim_cur == before.rlim_max && line.rfind(want, 0) == 0 &&
                               line.find("sessions at once: up to 100") != std::string::npos
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
