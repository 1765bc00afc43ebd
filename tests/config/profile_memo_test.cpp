// The kept text of a profile read without an offer: it gives what reading the file line by
// line gives (long lines in pieces, NUL bytes, no last line end), and it never stands in for
// a file that changed: a rewrite with another size, another file renamed over it, new times,
// or (with the real quiet rule) a same-size rewrite right after the file was read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/profile.h"
#include "record/session.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

class ProfileMemoTest : public ConfigTest {
  protected:
    void TearDown() override {
        set_profile_quiet_seconds(2);
        ConfigTest::TearDown();
    }
    uint32_t read(uint32_t start = 0) {
        uint32_t flags = start;
        EXPECT_EQ(read_profile(path("POP3.PRO").c_str(), flags), 1);
        return flags;
    }
    // The file read line by line through an offer that applies each line as fgets gave it.
    uint32_t read_by_lines(uint32_t start = 0) {
        char buffer[1024];
        ProfileLineOffer offer{buffer, sizeof buffer,
                               [](void *context, std::string_view &text) {
                                   const char *line = static_cast<const char *>(context);
                                   text = std::string_view(line, strnlen(line, 1024));
                                   return true;
                               },
                               buffer};
        uint32_t flags = start;
        EXPECT_EQ(read_profile(path("POP3.PRO").c_str(), flags, &offer), 1);
        return flags;
    }
};

TEST_F(ProfileMemoTest, GivesWhatTheLinesGive) {
    const std::string long_line = std::string(1022, 'x') + "Mark read: Y\n"; // the keyword starts a piece
    const std::string just_long = std::string(1023, 'x') + "\nShow read: Y\n";
    const std::string cases[] = {
        "Mark read: Y\nShow read: Y\n",
        "Mark read: Y\r\nNo delete : Y",
        std::string("Mark read: Y\0Show read: Y\n", 26), // the NUL ends what the line says
        std::string("Show read: Y\n\0\nNo delete : Y\n", 29),
        long_line,
        just_long,
        std::string(5000, 'M') + "\nDelete is final : Y\n",
        "",
        "\n\n\n",
    };
    set_profile_quiet_seconds(0); // kept at once: the second read comes from memory
    for (const std::string &text : cases) {
        write("POP3.PRO", text);
        for (uint32_t start : {0u, 0x1Fu}) {
            const uint32_t want = read_by_lines(start);
            EXPECT_EQ(read(start), want) << "file of " << text.size() << " bytes, first read";
            EXPECT_EQ(read(start), want) << "file of " << text.size() << " bytes, kept";
        }
    }
}

TEST_F(ProfileMemoTest, AChangedFileIsReadAgain) {
    set_profile_quiet_seconds(0);
    write("POP3.PRO", "Mark read: Y\n");
    ASSERT_EQ(read(), PROFILE_MARK_READ);
    ASSERT_EQ(read(), PROFILE_MARK_READ); // kept

    write("POP3.PRO", "Mark read: Y\nShow read: Y\n"); // another size
    EXPECT_EQ(read(), PROFILE_MARK_READ | PROFILE_SHOW_READ);

    write("POP3.NEW", "No delete : Y\nShow read: N\n"); // the same size, another file
    ASSERT_EQ(std::rename(path("POP3.NEW").c_str(), path("POP3.PRO").c_str()), 0);
    EXPECT_EQ(read(), PROFILE_NO_DELETE);

    // The same size in place, with the times set back to what they were: the change time
    // still moves.
    struct stat before {};
    ASSERT_EQ(::stat(path("POP3.PRO").c_str(), &before), 0);
    write("POP3.PRO", "No delete : N\nShow read: Y\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("POP3.PRO").c_str(), times, 0), 0);
    EXPECT_EQ(read(), PROFILE_SHOW_READ);

    ASSERT_EQ(::unlink(path("POP3.PRO").c_str()), 0);
    uint32_t flags = 0x15;
    EXPECT_EQ(read_profile(path("POP3.PRO").c_str(), flags), 0);
    EXPECT_EQ(flags, 0x15u);
}

// With the real rule a file just written is not kept, so a same-size rewrite within the
// file system's timestamp tick (which stat cannot tell from the old file where the times are
// coarse; a kernel with fine-grained times tells them apart anyway) is read.
TEST_F(ProfileMemoTest, AFileJustWrittenIsNotKept) {
    for (int round = 0; round < 20; ++round) {
        write("POP3.PRO", "Mark read: Y\n");
        ASSERT_EQ(read(), PROFILE_MARK_READ);
        write("POP3.PRO", "Show read: Y\n");
        ASSERT_EQ(read(), PROFILE_SHOW_READ) << "round " << round;
    }
}

} // namespace
} // namespace cp::test
