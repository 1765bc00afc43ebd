/* Directory search (ff_*): the regular files of one directory whose names match the last
 * part of a pattern without regard to case, returned in byte order with their size, DOS
 * date and time words (universal time) and their three times.
 */
#include "platform/baselib.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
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
    int fd = dirfd(d.get());
    while (struct dirent *e = readdir(d.get())) {
        if (strlen(e->d_name) >= BASE_PATH_MAX || !matchstr2(mask, e->d_name))
            continue;
        Match m;
        // Not following links: a search yields the directory's own regular files only.
        if (fstatat(fd, e->d_name, &m.st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(m.st.st_mode))
            continue;
        m.name = e->d_name;
        search->matches.push_back(std::move(m));
    }
    d.reset();
    std::sort(search->matches.begin(), search->matches.end(),
              [](const Match &a, const Match &b) { return strcmp(a.name.c_str(), b.name.c_str()) < 0; });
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

void ff_endfind(FindRecord *record)
{
    if (!record)
        return;
    delete static_cast<Search *>(record->impl);
    record->impl = nullptr;
}

} // extern "C"
