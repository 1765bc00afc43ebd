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

// DOS words cover 1980-01-01 to 2107-12-31; times outside are clamped to the nearest end.
void dos_words(time_t when, uint16_t *date, uint16_t *time_word)
{
    struct tm tm {};
    if (!gmtime_r(&when, &tm) || tm.tm_year < 80) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time_word = 0;
        return;
    }
    if (tm.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time_word = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec; // a leap second
    *time_word = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
}

void fill(FindRecord *record, const Match &m)
{
    size_t n = std::min(m.name.size(), sizeof record->name - 1);
    memcpy(record->name, m.name.data(), n);
    record->name[n] = '\0';
    record->size = static_cast<int64_t>(m.st.st_size);
    dos_words(m.st.st_mtim.tv_sec, &record->dos_date, &record->dos_time);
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
