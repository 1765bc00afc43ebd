/* Directory search (ff_*): the regular files of one directory whose names match the last
 * part of a pattern without regard to case, returned in byte order with their size, DOS
 * date and time words (universal time) and their three times; and one named file as a
 * search would return it (ff_findone).
 */
#include "platform/baselib.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

struct Match {
    std::string name;
    struct stat st;
};

struct Search {
    std::vector<Match> matches;
    size_t next = 0;
};

void fill(FindRecord *record, const Match &m)
{
    size_t n = std::min(m.name.size(), sizeof record->name - 1);
    memcpy(record->name, m.name.data(), n);
    record->name[n] = '\0';
    record->size = static_cast<int64_t>(m.st.st_size);
    ff_dos_words(m.st.st_mtim.tv_sec, &record->dos_date, &record->dos_time);
    record->created = m.st.st_ctim;
    record->accessed = m.st.st_atim;
    record->written = m.st.st_mtim;
}

// Hands out the next match, or ends the search (freeing it) when none is left.
int step(FindRecord *record)
{
    auto *search = static_cast<Search *>(record->impl);
    if (!search)
        return 1;
    if (search->next >= search->matches.size()) {
        delete search;
        record->impl = nullptr;
        return 1;
    }
    fill(record, search->matches[search->next++]);
    return 0;
}

// Helper threads the searches of the whole process may use at once (the CPUs but one, at
// most 8): fifty sessions listing large maildrops together never start more than that.
std::atomic<int> g_free_helpers{std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0, 8)};

constexpr size_t STATS_PER_HELPER = 1024; // below this a thread costs more than it saves

int take_helpers(int wanted)
{
    int free = g_free_helpers.load();
    int taken;
    do {
        taken = std::clamp(free, 0, wanted);
        if (taken == 0)
            return 0;
    } while (!g_free_helpers.compare_exchange_weak(free, free - taken));
    return taken;
}

// Fills each match's status (not following links); a name gone meanwhile gets st_mode 0.
// A large directory's calls are shared out in contiguous ranges: they are the search's
// whole cost, and the file system runs them in parallel well.
void stat_all(int fd, std::vector<Match> &matches)
{
    auto stat_range = [fd, &matches](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            if (fstatat(fd, matches[i].name.c_str(), &matches[i].st, AT_SYMLINK_NOFOLLOW) != 0)
                matches[i].st.st_mode = 0;
    };
    int wanted = static_cast<int>(std::min<size_t>(matches.size() / STATS_PER_HELPER, 8));
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(wanted));
    int taken = take_helpers(wanted);
    size_t share = matches.size() / static_cast<size_t>(taken + 1);
    for (int i = 0; i < taken; i++) {
        try {
            helpers.emplace_back(stat_range, share * static_cast<size_t>(i), share * static_cast<size_t>(i + 1));
        } catch (...) { // no thread now: this thread does the rest
            break;
        }
    }
    g_free_helpers += taken - static_cast<int>(helpers.size());
    stat_range(share * helpers.size(), matches.size()); // the rest, on this thread
    for (auto &helper : helpers)
        helper.join();
    g_free_helpers += static_cast<int>(helpers.size());
}

bool collect(const char *pattern, Search *search)
{
    const char *slash = strrchr(pattern, '/');
    std::string dir = slash ? std::string(pattern, slash == pattern ? 1 : slash - pattern) : std::string(".");
    const char *mask = slash ? slash + 1 : pattern;
    if (!*mask)
        return true;
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    if (!d)
        return false;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d.get()))
        if (strlen(e->d_name) < BASE_PATH_MAX && matchstr2(mask, e->d_name))
            names.emplace_back(e->d_name);
    // Sorted while they are only names: moving whole matches costs more than the compares.
    std::sort(names.begin(), names.end());
    std::vector<Match> &matches = search->matches;
    matches.resize(names.size());
    for (size_t i = 0; i < names.size(); i++)
        matches[i].name = std::move(names[i]);
    // Not following links: a search yields the directory's own regular files only.
    stat_all(dirfd(d.get()), matches);
    std::erase_if(matches, [](const Match &m) { return !S_ISREG(m.st.st_mode); });
    return true;
}

} // namespace

extern "C" {

// Civil date from the day count (the proleptic Gregorian calendar, days since 1970-01-01), so
// that no call takes the C library's time-zone lock (gmtime_r does): many helper threads of
// a scan convert a time each.
void ff_dos_words(int64_t seconds, uint16_t *dos_date, uint16_t *dos_time)
{
    constexpr int64_t first = 315532800;              // 1980-01-01 00:00:00
    constexpr int64_t last = 4354819199;              // 2107-12-31 23:59:59
    if (seconds < first) {
        *dos_date = (0 << 9) | (1 << 5) | 1;
        *dos_time = 0;
        return;
    }
    if (seconds > last) {
        *dos_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *dos_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // days since 0000-03-01, then the era of 400 years (http://howardhinnant.github.io/date_algorithms.html)
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    *dos_date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    *dos_time = static_cast<uint16_t>(((rest / 3600) << 11) | ((rest / 60 % 60) << 5) | (rest % 60 / 2));
}

int ff_findfirst(const char *pattern, FindRecord *record, int attributes)
{
    if (!record)
        return 1;
    record->impl = nullptr;
    record->name[0] = '\0';
    if (!pattern || !*pattern)
        return 1;
    try {
        auto *search = new Search;
        record->impl = search;
        if (!collect(pattern, search)) {
            delete search;
            record->impl = nullptr;
            return 1;
        }
    } catch (...) {
        delete static_cast<Search *>(record->impl);
        record->impl = nullptr;
        return 1;
    }
    return step(record);
}

int ff_findnext(FindRecord *record)
{
    return record ? step(record) : 1;
}

int ff_findone(const char *path, FindRecord *record)
{
    if (!record)
        return 1;
    record->impl = nullptr;
    record->name[0] = '\0';
    if (!path || !*path)
        return 1;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (!*name || strlen(name) >= BASE_PATH_MAX)
        return 1;
    Match m;
    if (lstat(path, &m.st) != 0 || !S_ISREG(m.st.st_mode))
        return 1;
    try {
        m.name = name;
    } catch (...) {
        return 1;
    }
    fill(record, m);
    return 0;
}

void ff_endfind(FindRecord *record)
{
    if (!record)
        return;
    delete static_cast<Search *>(record->impl);
    record->impl = nullptr;
}

} // extern "C"
