/* The memo of maildrop listings (see maildrop_listing.h). */
#include "maildrop/maildrop_listing.h"

#include "maildrop/maildrop_workers.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_map>

namespace cp::maildrop_detail {
namespace {

constexpr size_t kDirectories = 64; // the maildrops of the sessions of the last minutes
// Files over all directories (a listed file and its taken entry: about 100 bytes): at most
// some 10 MiB, whatever the size of the maildrops.
constexpr size_t kFiles = 100000;
std::atomic<int> settle_override{-1}; // seconds, set by tests; -1: by file system
std::atomic<bool> watching{true};     // tests turn it off

// What a watch reports: anything that can change a listed file's size or the names (a
// write, a truncation, a creation, a removal, a rename, the directory itself going).
constexpr uint32_t WATCH_MASK = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int64_t settle_ms(const std::string &directory) {
    int override = settle_override.load();
    if (override >= 0)
        return int64_t{override} * 1000;
    struct statfs fs;
    return ::statfs(directory.c_str(), &fs) == 0 ? settle_ms_for(static_cast<int64_t>(fs.f_type)) : kSharedSettleMs;
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

struct Memo {
    std::mutex mutex;
    struct Entry {
        DirectoryStamp stamp;
        Memorised held;
        WatchToken watch;
    };
    std::unordered_map<std::string, Entry> entries;
    size_t files = 0; // listed files of all entries
    int inotify = -2; // -2: not opened yet, -1: none to be had
    std::unordered_map<int, uint64_t> generations; // per watch, the changes it reported

    // Counts the changes reported since the last call; a lost report (a full event queue)
    // counts as a change of every directory.
    void drain() {
        if (inotify < 0)
            return;
        alignas(inotify_event) char events[16384];
        for (;;) {
            ssize_t n = ::read(inotify, events, sizeof events);
            if (n <= 0)
                return; // EAGAIN: nothing more
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                if (event->mask & IN_Q_OVERFLOW) {
                    for (auto &[wd, generation] : generations)
                        generation++;
                } else if (auto it = generations.find(event->wd); it != generations.end()) {
                    it->second++;
                    if (event->mask & IN_IGNORED)
                        generations.erase(it); // the watch is gone (the directory was removed)
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    // True when the watch saw nothing since the token was taken.
    bool quiet(const WatchToken &watch) const {
        auto it = generations.find(watch.wd);
        return it != generations.end() && it->second == watch.generation;
    }
    // Ends a watch that no kept listing uses.
    void release(const WatchToken &watch) {
        if (watch.wd < 0 || inotify < 0)
            return;
        for (const auto &[name, entry] : entries)
            if (entry.watch.wd == watch.wd)
                return;
        if (generations.erase(watch.wd))
            ::inotify_rm_watch(inotify, watch.wd);
    }
    // Forgets an entry, and its watch unless it is `keep` (the one a new entry takes over).
    void erase(std::unordered_map<std::string, Entry>::iterator it, int keep = -1) {
        files -= it->second.held.listing ? it->second.held.listing->size() : 0;
        WatchToken watch = it->second.watch;
        entries.erase(it);
        if (watch.wd != keep)
            release(watch);
    }
};

Memo &memo() {
    static Memo m;
    return m;
}

} // namespace

bool DirectoryStamp::operator==(const DirectoryStamp &other) const {
    return device == other.device && inode == other.inode && same_time(modified, other.modified) &&
           same_time(changed, other.changed);
}

bool stamp_directory(const char *directory, DirectoryStamp &stamp) {
    struct stat st;
    if (::stat(directory, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    stamp = DirectoryStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
    return true;
}

bool stamp_file(const char *path, DirectoryStamp &stamp) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp = DirectoryStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
    return true;
}

static bool local_file_system(const std::string &directory) {
    struct statfs fs;
    return ::statfs(directory.c_str(), &fs) == 0 && settle_ms_for(static_cast<int64_t>(fs.f_type)) == kLocalSettleMs;
}

WatchToken memo_watch(const std::string &directory) {
    if (!watching.load() || !local_file_system(directory))
        return {};
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    if (m.inotify == -2)
        m.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m.inotify < 0)
        return {};
    m.drain();
    int wd = ::inotify_add_watch(m.inotify, directory.c_str(), WATCH_MASK);
    if (wd < 0)
        return {}; // no watch left (max_user_watches): the sizes are stat'ed instead
    return WatchToken{wd, m.generations[wd]};
}

void memo_release(const WatchToken &watch) {
    if (watch.wd < 0)
        return;
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    m.drain();
    m.release(watch);
}

Memorised memo_find(const std::string &directory, const DirectoryStamp &stamp) {
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    auto it = m.entries.find(directory);
    if (it == m.entries.end())
        return {};
    m.drain();
    const WatchToken &watch = it->second.watch;
    if (!(it->second.stamp == stamp) || (watch.wd >= 0 && !m.quiet(watch))) {
        m.erase(it);
        return {};
    }
    Memorised held = it->second.held;
    held.watched = watch.wd >= 0;
    return held;
}

void memo_store_taken(const std::string &directory, const DirectoryStamp &stamp, const DirectoryStamp &cache,
                      std::vector<MessageEntry> taken) {
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    auto it = m.entries.find(directory);
    if (it == m.entries.end() || !(it->second.stamp == stamp))
        return;
    it->second.held.cache = cache;
    it->second.held.taken = std::make_shared<const std::vector<MessageEntry>>(std::move(taken));
}

void memo_store(const std::string &directory, const DirectoryStamp &stamp, const timespec &started, Listing listing,
                const WatchToken &watch) {
    // The later of the two times (a rename changes both, a chmod only the change time) must
    // lie far enough before the listing began.
    auto ns = [](const timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    int64_t latest = std::max(ns(stamp.modified), ns(stamp.changed));
    bool settled = listing.size() <= kFiles && ns(started) - latest >= settle_ms(directory) * 1000000;
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    m.drain();
    if (!settled || (watch.wd >= 0 && !m.quiet(watch))) {
        m.release(watch);
        return;
    }
    if (auto old = m.entries.find(directory); old != m.entries.end())
        m.erase(old, watch.wd);
    while (!m.entries.empty() && (m.entries.size() >= kDirectories || m.files + listing.size() > kFiles))
        m.erase(m.entries.begin(), watch.wd);
    m.files += listing.size();
    auto kept = std::make_shared<const Listing>(std::move(listing));
    m.entries[directory] = Memo::Entry{stamp, Memorised{std::move(kept), false, {}, nullptr}, watch};
}

int64_t settle_ms_for(int64_t magic) {
    switch (magic) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
    case 0x01021994: // tmpfs
    case 0x794C7630: // overlayfs (a container's own disk)
        return kLocalSettleMs;
    default: // nfs, cifs/smb, fuse, ceph and whatever is not known to be local
        return kSharedSettleMs;
    }
}

namespace {

// Whether files [begin, end) of the listing are as listed; stops early once `changed` is set.
void check_range(const char *directory, const Listing &listing, size_t begin, size_t end, std::atomic<bool> &changed) {
    int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        changed = true;
        return;
    }
    for (size_t i = begin; i < end && !changed.load(std::memory_order_relaxed); i++) {
        struct stat st;
        const ListedFile &f = listing[i];
        if (::fstatat(fd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<int64_t>(st.st_size) != f.size)
            changed = true;
    }
    ::close(fd);
}

// Stats per unit of work, and units per helper thread: a stat costs about 2 us, a thread
// some 50 us to start.
constexpr size_t STATS_PER_UNIT = 512;
constexpr size_t UNITS_PER_HELPER = 2;

} // namespace

bool listing_current(const char *directory, const Listing &listing) {
    std::atomic<bool> changed{false};
    WorkQueue queue(UNITS_PER_HELPER);
    for (size_t begin = 0; begin < listing.size(); begin += STATS_PER_UNIT) {
        size_t end = std::min(listing.size(), begin + STATS_PER_UNIT);
        queue.add([directory, &listing, begin, end, &changed] { check_range(directory, listing, begin, end, changed); });
    }
    queue.finish();
    return !changed;
}

void memo_set_settle_seconds(int seconds) { settle_override = seconds < 0 ? -1 : seconds; }

void memo_set_watching(bool on) { watching = on; }

void memo_clear() {
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    while (!m.entries.empty())
        m.erase(m.entries.begin());
    m.files = 0;
}

} // namespace cp::maildrop_detail
