/* The memo of maildrop listings (see maildrop_listing.h). */
#include "maildrop/maildrop_listing.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/statfs.h>
#include <unordered_map>

namespace cp::maildrop_detail {
namespace {

constexpr size_t kDirectories = 64; // the maildrops of the sessions of the last minutes
// Files over all directories (a listed file and its taken entry: about 100 bytes): at most
// some 10 MiB, whatever the size of the maildrops.
constexpr size_t kFiles = 100000;
std::atomic<int> settle_override{-1}; // seconds, set by tests; -1: by file system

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
    };
    std::unordered_map<std::string, Entry> entries;
    size_t files = 0; // listed files of all entries

    void erase(std::unordered_map<std::string, Entry>::iterator it) {
        files -= it->second.held.listing ? it->second.held.listing->size() : 0;
        entries.erase(it);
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

Memorised memo_find(const std::string &directory, const DirectoryStamp &stamp) {
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    auto it = m.entries.find(directory);
    if (it == m.entries.end())
        return {};
    if (!(it->second.stamp == stamp)) {
        m.erase(it);
        return {};
    }
    return it->second.held;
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

void memo_store(const std::string &directory, const DirectoryStamp &stamp, const timespec &started, Listing listing) {
    // The later of the two times (a rename changes both, a chmod only the change time) must
    // lie far enough before the listing began.
    auto ns = [](const timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    int64_t latest = std::max(ns(stamp.modified), ns(stamp.changed));
    if (listing.size() > kFiles || ns(started) - latest < settle_ms(directory) * 1000000)
        return;
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    if (auto old = m.entries.find(directory); old != m.entries.end())
        m.erase(old);
    while (!m.entries.empty() && (m.entries.size() >= kDirectories || m.files + listing.size() > kFiles))
        m.erase(m.entries.begin());
    m.files += listing.size();
    auto kept = std::make_shared<const Listing>(std::move(listing));
    m.entries[directory] = Memo::Entry{stamp, Memorised{std::move(kept), {}, nullptr}};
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

void memo_set_settle_seconds(int seconds) { settle_override = seconds < 0 ? -1 : seconds; }

void memo_clear() {
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    m.entries.clear();
    m.files = 0;
}

} // namespace cp::maildrop_detail
