// Paths: the "base:" prefix, joining, the name and extension parts, existence.
#include "platform/baselib.h"

#include "baselib_temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

// Exercises the path helpers: joining a prefix and a name, splitting off the name and extension,
// and testing for a file. Each `MakePathCase` row gives the base to set, the two parts and the
// path expected. The base is state kept between calls, so the tests that set it put it back to
// unset with `pth_set_base(nullptr)`.
struct MakePathCase {
    const char *base;
    const char *prefix;
    const char *name;
    const char *want;
};

TEST(PthMakePath, ResolvesBaseAndJoins)
{
    // "base:" is replaced by the base and any text after it becomes a further part, so "base:MAIL"
    // and "user1" give /srv/corvane/MAIL/user1. A slash is added only where one is missing, and an
    // empty or null prefix leaves the name as it is.
    const MakePathCase cases[] = {
        {"/srv/corvane", "base:", "CORVANE.INI", "/srv/corvane/CORVANE.INI"},
        {"/srv/corvane/", "base:", "POP3.PRO", "/srv/corvane/POP3.PRO"},
        {"/srv/corvane", "base:MAIL", "user1", "/srv/corvane/MAIL/user1"},
        {"/srv/corvane", "base:", "", "/srv/corvane"},
        {"/", "base:", "CORVANE.INI", "/CORVANE.INI"},
        {nullptr, "base:", "CORVANE.INI", "./CORVANE.INI"}, // unset: the current directory
        {"/srv/corvane", "", "relative/name", "relative/name"},
        {"/srv/corvane", nullptr, "name", "name"},
        {"/srv/corvane", "/var/mail/user1", "CORVANEP.CAC", "/var/mail/user1/CORVANEP.CAC"},
        {"/srv/corvane", "/var/mail/user1/", "CORVANEP.CAC", "/var/mail/user1/CORVANEP.CAC"},
    };
    for (const auto &c : cases) {
        pth_set_base(c.base);
        char out[BASE_PATH_MAX];
        EXPECT_STREQ(pth_make_path(out, sizeof out, c.prefix, c.name), c.want)
            << "base " << (c.base ? c.base : "(unset)") << " prefix " << (c.prefix ? c.prefix : "(null)");
    }
    pth_set_base(nullptr);
}

TEST(PthMakePath, StaysInsideTheBuffer)
{
    pth_set_base("/srv/corvane");
    char out[12];
    memset(out, 'Z', sizeof out);
    // Passes 10 although the array has 12 bytes: nine characters and the terminator fill indexes 0
    // to 9, and the 'Z' at index 10 shows that nothing was written beyond.
    pth_make_path(out, 10, "base:", "CORVANE.INI");
    EXPECT_STREQ(out, "/srv/corv");
    EXPECT_EQ(out[10], 'Z');
    EXPECT_STREQ(pth_get_base(), "/srv/corvane");
    pth_set_base(nullptr);
    EXPECT_STREQ(pth_get_base(), ".");
}

TEST(PthFindname, NameAndExtension)
{
    struct Case {
        const char *path;
        const char *name;
        const char *extension; // nullptr: none
    };
    // Both kinds of slash end a directory part, and the extension runs from the last dot of the
    // name, so the dot in "dir.d/plain" does not count. For ".profile" the whole name is also the
    // extension.
    const Case cases[] = {
        {"MAIL/user1/A0000001.CNM", "A0000001.CNM", ".CNM"},
        {"C:\\MAIL\\user1\\A.B.CNM", "A.B.CNM", ".CNM"},
        {"dir.d/plain", "plain", nullptr},
        {"dir/", "", nullptr},
        {"plain", "plain", nullptr},
        {".profile", ".profile", ".profile"},
        {"", "", nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(pth_findname(c.path), c.name) << c.path;
        const char *ext = pth_find_extension(c.path);
        if (c.extension)
            EXPECT_STREQ(ext, c.extension) << c.path;
        else
            EXPECT_EQ(ext, nullptr) << c.path;
    }
}

TEST(CheckExistence, FilesThatAreAndAreNot)
{
    baselib_test::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::ofstream(dir.file("present")) << "x";
    EXPECT_EQ(check_existence(dir.file("present").c_str()), 1);
    EXPECT_EQ(check_existence(dir.file("absent").c_str()), 0);
    // Empty and null paths count as absent.
    EXPECT_EQ(check_existence(""), 0);
    EXPECT_EQ(check_existence(nullptr), 0);
}

} // namespace
