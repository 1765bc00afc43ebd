// Directory search: matching without regard to case, regular files only, byte order, and
// the size, DOS words (universal time) and times of each match.
#include "platform/baselib.h"

#include "baselib_temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using baselib_test::TempDir;

// Runs a whole search with one record: ff_findfirst fills it, ff_findnext moves it on while the
// result is 0, and ff_endfind closes it. The end call is made even when the first call failed, so
// the record starts zeroed.
std::vector<std::string> find_all(const std::string &pattern)
{
    std::vector<std::string> names;
    FindRecord record{};
    int rc = ff_findfirst(pattern.c_str(), &record, 0);
    // The guard bounds the loop, so a search that never reports its end gives a wrong list instead
    // of a hanging test.
    for (int guard = 0; rc == 0 && guard < 1000; ++guard) {
        names.emplace_back(record.name);
        rc = ff_findnext(&record);
    }
    ff_endfind(&record);
    return names;
}

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Sets a file's access and modification times to the given universal times.
void set_times(const std::string &path, time_t accessed, time_t written)
{
    // utimensat takes the access time first and the modification time second. Both get zero
    // nanoseconds, so whole seconds can be compared exactly.
    struct timespec times[2] = {{accessed, 0}, {written, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

time_t utc(int year, int month, int day, int hour, int minute, int second)
{
    // timegm reads the fields as universal time whatever TZ says, where mktime would apply the
    // local zone. Years count from 1900 and months from 0, so February 2024 is stored as 124 and
    // 1.
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

TEST(FindFirst, MatchesWithoutCaseInByteOrder)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // X.CNM.OLD holds ".CNM" but does not end in it, so it shows that a pattern must cover the
    // whole name.
    for (const char *name : {"C0000003.CNM", "a0000009.cnm", "B0000002.CNM", "A0000001.CnM", "NOTES.TXT", "X.CNM.OLD"})
        write_file(dir.file(name), "x");
    // These three names fit *.CNM, so only their file type can keep them out. The link points to a
    // regular file, so a search that followed links would list E.CNM.
    ASSERT_EQ(mkdir(dir.file("D.CNM").c_str(), 0700), 0);                          // a directory
    ASSERT_EQ(symlink("B0000002.CNM", dir.file("E.CNM").c_str()), 0);              // a link
    ASSERT_EQ(mkfifo(dir.file("F.CNM").c_str(), 0600), 0);                         // a pipe

    // Matching ignores case but sorting does not: 'a' is 0x61 and 'C' is 0x43, so a0000009.cnm
    // comes last, after C0000003.CNM.
    const std::vector<std::string> want = {"A0000001.CnM", "B0000002.CNM", "C0000003.CNM", "a0000009.cnm"};
    EXPECT_EQ(find_all(dir.path + "/*.CNM"), want);
    EXPECT_EQ(find_all(dir.path + "/*.cnm"), want);
    EXPECT_EQ(find_all(dir.path + "/?0000001.cnm"), std::vector<std::string>{"A0000001.CnM"});
    EXPECT_EQ(find_all(dir.path + "/notes.txt"), std::vector<std::string>{"NOTES.TXT"});
    EXPECT_EQ(find_all(dir.path + "/*.MSG"), std::vector<std::string>{});
    // A directory that does not exist and a pattern with no name part both give an empty list.
    EXPECT_EQ(find_all(dir.path + "/no-such-dir/*.CNM"), std::vector<std::string>{});
    EXPECT_EQ(find_all(dir.path + "/"), std::vector<std::string>{});
}

TEST(FindFirst, LargeDirectoryListsEveryRegularFileWithItsSize)
{
    // Enough files that the search spreads its status calls over helper threads.
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    constexpr int files = 5000;
    // Files are created from the highest number down, so the ascending order checked below cannot
    // come from the order of creation.
    for (int i = files - 1; i >= 0; --i) {
        char name[32];
        snprintf(name, sizeof name, "M%06d.CNM", i);
        // Sizes run from 0 to 299 and start over, so file 301 has one byte. A size attached to a
        // neighbouring name is therefore noticed.
        write_file(dir.file(name), std::string(static_cast<size_t>(i % 300), 'x'));
        // Holds for 7, 507 and so on up to 4507. M000007D.CNM and M000007L.CNM would sort between
        // files 7 and 8, so letting either through breaks the numbering checked below.
        if (i % 500 == 7) {
            snprintf(name, sizeof name, "M%06dL.CNM", i);
            ASSERT_EQ(symlink("M000000.CNM", dir.file(name).c_str()), 0);
            snprintf(name, sizeof name, "M%06dD.CNM", i);
            ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0);
        }
    }
    FindRecord record{};
    int rc = ff_findfirst((dir.path + "/*.cnm").c_str(), &record, 0);
    int seen = 0;
    // `seen` is both the count of records and the number expected in the next name, so a missing,
    // extra or misplaced record fails at once. The bound also stops a search that does not end.
    for (; rc == 0 && seen < files + 100; ++seen, rc = ff_findnext(&record)) {
        char want[32];
        snprintf(want, sizeof want, "M%06d.CNM", seen);
        ASSERT_STREQ(record.name, want);
        ASSERT_EQ(record.size, seen % 300) << want;
    }
    ff_endfind(&record);
    EXPECT_EQ(seen, files);
}

TEST(FindFirst, ReportsSizeDosWordsAndTimes)
{
    // The DOS words are universal time whatever the local zone.
    const char *old_tz = getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards
    // old_tz only tells whether TZ was set at all.
    std::string saved = old_tz ? old_tz : "";
    // New York is five hours behind in winter, so words built from local time would show 8 hours
    // instead of 13 in the first case.
    setenv("TZ", "America/New_York", 1);
    tzset();

    struct Case {
        time_t written;
        uint16_t date;
        uint16_t time;
    };
    // The date word is (year - 1980) << 9 | month << 5 | day, and the time word is hour << 11 |
    // minute << 5 | seconds / 2. So 2024-02-29 gives 22528 + 64 + 29 = 22621. Both 58 and 59
    // seconds become 29, as halving drops the odd second.
    const Case cases[] = {
        {utc(2024, 2, 29, 13, 45, 58), (44 << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29},
        {utc(2026, 12, 31, 23, 59, 59), (46 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {utc(1980, 1, 1, 0, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
        {utc(1975, 6, 1, 12, 0, 0), (0 << 9) | (1 << 5) | 1, 0}, // before 1980: the first day
    };
    for (const auto &c : cases) {
        TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        write_file(dir.file("M.CNM"), std::string(1234, 'x'));
        // The access time lies a minute before the write time, so mixing up the two fields would
        // be noticed.
        set_times(dir.file("M.CNM"), c.written - 60, c.written);
        FindRecord record{};
        ASSERT_EQ(ff_findfirst((dir.path + "/*.cnm").c_str(), &record, 0), 0);
        EXPECT_EQ(record.size, 1234);
        EXPECT_EQ(record.dos_date, c.date) << "written " << c.written;
        EXPECT_EQ(record.dos_time, c.time) << "written " << c.written;
        EXPECT_EQ(record.written.tv_sec, c.written);
        EXPECT_EQ(record.accessed.tv_sec, c.written - 60);
        // utimensat cannot set a creation time, so this one is only required to be present.
        EXPECT_GT(record.created.tv_sec, 0);
        EXPECT_NE(ff_findnext(&record), 0);
        EXPECT_NE(ff_findnext(&record), 0); // past the end stays at the end
        ff_endfind(&record);
        ff_endfind(&record); // ending twice is harmless
    }

    // An unset TZ and an empty one mean different zones, so a variable that was not there is
    // removed rather than set to "".
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// One named file gives the record the directory search gives for it; what the search leaves
// out (a link, a directory, a pipe, a missing name) gives none.
TEST(FindOne, GivesWhatTheSearchGivesForThatFile)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    write_file(dir.file("A0000001.CNM"), std::string(321, 'x'));
    set_times(dir.file("A0000001.CNM"), utc(2024, 2, 29, 13, 45, 0), utc(2024, 2, 29, 13, 45, 58));
    ASSERT_EQ(symlink("A0000001.CNM", dir.file("L.CNM").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("D.CNM").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(dir.file("F.CNM").c_str(), 0600), 0);

    FindRecord searched{}, one{};
    // Only the regular file begins with A, so the first match is the record to compare with.
    ASSERT_EQ(ff_findfirst((dir.path + "/A*.CNM").c_str(), &searched, 0), 0);
    ASSERT_EQ(ff_findone(dir.file("A0000001.CNM").c_str(), &one), 0);
    EXPECT_STREQ(one.name, searched.name);
    EXPECT_EQ(one.size, 321);
    EXPECT_EQ(one.size, searched.size);
    EXPECT_EQ(one.dos_date, searched.dos_date);
    EXPECT_EQ(one.dos_time, searched.dos_time);
    EXPECT_EQ(one.written.tv_sec, searched.written.tv_sec);
    EXPECT_EQ(one.written.tv_nsec, searched.written.tv_nsec);
    // A single lookup leaves no search open, so only `searched` has to be ended.
    EXPECT_EQ(one.impl, nullptr);
    ff_endfind(&searched);

    // The empty name turns the path into the directory itself with a trailing slash, which is
    // refused like D.CNM.
    for (const char *name : {"L.CNM", "D.CNM", "F.CNM", "MISSING.CNM", ""}) {
        FindRecord record{};
        EXPECT_NE(ff_findone(dir.file(name).c_str(), &record), 0) << name;
        EXPECT_EQ(record.impl, nullptr) << name;
    }
    FindRecord record{};
    EXPECT_NE(ff_findone(nullptr, &record), 0);
    EXPECT_NE(ff_findone("", &record), 0);
}

// The words without the C library's calendar: every day boundary, leap day and century
// rule of the range must come out as gmtime gives them, and both ends clamp.
TEST(FindFirst, DosWordsOfATimeAsTheCalendarGivesThem)
{
    // Builds the reference words from gmtime_r. tm_year counts from 1900, so subtracting 80 gives
    // years since 1980. The results go out by reference because ASSERT_NE needs a function that
    // returns void.
    auto expected = [](int64_t t, uint16_t &date, uint16_t &time_word) {
        time_t when = static_cast<time_t>(t);
        struct tm tm {};
        ASSERT_NE(gmtime_r(&when, &tm), nullptr);
        date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        time_word = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    };
    // The year has seven bits, so the last year that fits is 1980 + 127 = 2107.
    const int64_t first = utc(1980, 1, 1, 0, 0, 0), last = utc(2107, 12, 31, 23, 59, 59);
    // 2000 is a leap year, being divisible by 400, while 2100 is not, so there 1 March follows 28
    // February directly.
    std::vector<int64_t> times = {first, first + 1, utc(2000, 2, 29, 23, 59, 59), utc(2000, 3, 1, 0, 0, 0),
                                  utc(2100, 2, 28, 12, 0, 1), utc(2100, 3, 1, 0, 0, 0), last};
    for (int64_t t = first; t <= last; t += 86400 * 7 + 3601) // about 6,700 weeks, a second past each hour
        times.push_back(t);
    for (int64_t t : times) {
        uint16_t date = 0, time_word = 0, want_date = 0, want_time = 0;
        ff_dos_words(t, &date, &time_word);
        expected(t, want_date, want_time);
        ASSERT_EQ(date, want_date) << "at " << t;
        ASSERT_EQ(time_word, want_time) << "at " << t;
    }
    // Times outside the range give its nearest end: 33 and 0 below it, 65439 and 49021 above it.
    // Two of the inputs do not fit in 32 bits, so cutting the time to that width would show.
    struct Clamped {
        int64_t t;
        uint16_t date, time_word;
    } clamped[] = {{first - 1, (0 << 9) | (1 << 5) | 1, 0},
                   {-5000000000LL, (0 << 9) | (1 << 5) | 1, 0},
                   {last + 1, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
                   {INT64_MAX, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29}};
    for (const auto &c : clamped) {
        // Both words start at 1, so the zero time word of the lower end has to be written, not
        // just left over.
        uint16_t date = 1, time_word = 1;
        ff_dos_words(c.t, &date, &time_word);
        EXPECT_EQ(date, c.date) << "at " << c.t;
        EXPECT_EQ(time_word, c.time_word) << "at " << c.t;
    }
}

// A failed ff_findfirst leaves impl null, and calling ff_findnext on that record reports no match.
// A null or empty pattern is refused in the same way.
TEST(FindFirst, NoMatchLeavesNothingToEnd)
{
    FindRecord record{};
    EXPECT_NE(ff_findfirst("/nonexistent-dir-for-baselib/*.CNM", &record, 0), 0);
    EXPECT_EQ(record.impl, nullptr);
    EXPECT_NE(ff_findnext(&record), 0);
    EXPECT_NE(ff_findfirst(nullptr, &record, 0), 0);
    EXPECT_NE(ff_findfirst("", &record, 0), 0);
}

} // namespace
