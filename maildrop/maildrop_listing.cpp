/* The memo of maildrop listings (see maildrop_listing.h): the table of what is held per
 * directory, the watch and the names it reports, the patching of a listing with what those
 * files are now, and the stat of every listed file where nothing watches.
 */
#include "maildrop/maildrop_listing.h"

#include "maildrop/maildrop_workers.h"
#include "platform/baselib.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace cp::maildrop_detail {
namespace {

constexpr size_t kDirectories = 64; // the maildrops of the sessions of the last minutes
// Files over all directories (a listed file, its taken entry and its row of the cache held:
// about 200 bytes): at most some 20 MiB, whatever the size of the maildrops.
constexpr size_t kFiles = 100000;
// Names reported for one directory before its next scan beyond which a new listing costs
// less than looking at each of them.
constexpr size_t kReportedNames = 4096;
std::atomic<int> settle_override{-1}; // seconds, set by tests; -1: by file system
std::atomic<bool> watching{true};     // tests turn it off

// What a watch reports: anything that can change a listed file's size or the names (a
// write, a truncation, a creation, a removal, a rename, the directory itself going).
constexpr uint32_t WATCH_MASK = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Reports after which the watch tells nothing more of the directory's names.
constexpr uint32_t WATCH_ENDS = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

int64_t settle_ms(const std::string &directory) {
    int override = settle_override.load();
    if (override >= 0)
        return int64_t{override} * 1000;
    struct statfs fs;
    return ::statfs(directory.c_str(), &fs) == 0 ? settle_ms_for(static_cast<int64_t>(fs.f_type)) : kSharedSettleMs;
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The name of the cache file inside a maildrop.
const std::string &cache_name() {
    static const std::string name = [] {
        char path[BASE_PATH_MAX];
        if (!cache_file_path(path, sizeof path, "."))
            return std::string();
        const char *last = std::strrchr(path, '/');
        return std::string(last ? last + 1 : path);
    }();
    return name;
}

// Names a watch reported, for a listing held or one being taken; lost: the watch can no
// longer tell what changed.
struct Reported {
    std::unordered_set<std::string> names;
    bool lost = false;
    void add(const char *name) {
        if (lost)
            return;
        names.emplace(name);
        if (names.size() > kReportedNames)
            lose();
    }
    void lose() {
        lost = true;
        names.clear();
    }
};

struct Memo {
    std::mutex mutex;
    struct Entry {
        DirectoryStamp stamp; // unwatched: the directory as listed; watched: its device and inode count
        std::shared_ptr<const Listing> listing;
        std::shared_ptr<const TakenFiles> taken;
        std::shared_ptr<const HeldCache> cache; // watched only
        bool watched = false;
        int wd = -1; // -1 once the watch is gone
        Reported reported;
        uint64_t version = 0;
    };
    std::unordered_map<std::string, Entry> entries;
    std::unordered_map<uint64_t, std::pair<int, Reported>> taking; // per token: wd, names
    std::unordered_map<int, int> users;                            // per watch: entries and tokens
    size_t files = 0;         // listed files of all entries
    int inotify = -2;         // -2: not opened yet, -1: none to be had
    uint64_t next_id = 1;     // tokens and versions

    template <class F> void for_watch(int wd, F &&f) {
        for (auto &[name, entry] : entries)
            if (entry.wd == wd)
                f(entry.reported, entry.wd);
        for (auto &[id, token] : taking)
            if (token.first == wd)
                f(token.second, token.first);
    }

    // Hands every report since the last call to the listings it concerns.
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
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    for (auto &[name, entry] : entries)
                        entry.reported.lose();
                    for (auto &[id, token] : taking)
                        token.second.lose();
                    continue;
                }
                if (event->mask & WATCH_ENDS) {
                    bool gone = event->mask & IN_IGNORED;
                    for_watch(event->wd, [gone](Reported &r, int &wd) {
                        r.lose();
                        if (gone)
                            wd = -1; // the kernel may give the number to another watch
                    });
                    if (gone)
                        users.erase(event->wd);
                    continue;
                }
                // A report of the directory itself (its mode, say): what the listing holds is
                // no longer known to be what a search would find.
                if (event->len == 0 || event->name[0] == '\0') {
                    for_watch(event->wd, [](Reported &r, int &) { r.lose(); });
                    continue;
                }
                for_watch(event->wd, [event](Reported &r, int &) { r.add(event->name); });
            }
        }
    }
    void use(int wd) { users[wd]++; }
    // Ends a watch that no listing and no token uses.
    void unuse(int wd) {
        if (wd < 0 || inotify < 0)
            return;
        auto it = users.find(wd);
        if (it == users.end() || --it->second > 0)
            return;
        users.erase(it);
        ::inotify_rm_watch(inotify, wd);
    }
    void erase(std::unordered_map<std::string, Entry>::iterator it) {
        files -= it->second.listing ? it->second.listing->size() : 0;
        int wd = it->second.wd;
        entries.erase(it);
        unuse(wd);
    }
    static Memorised held(const Entry &e) {
        return Memorised{e.listing, e.watched, e.taken, e.cache, e.version};
    }
};

Memo &memo() {
    static Memo m;
    return m;
}

// A listing (and what the cache gave for it) patched with what the reported files are now.
struct Patched {
    bool changed = false;       // a name came or went, or a size changed
    bool cache_touched = false; // the cache file was reported
    std::shared_ptr<const Listing> listing;
    std::shared_ptr<const TakenFiles> taken;
};

// Looks at each reported name of `directory` again (one stat each) and patches the listing:
// a file that is now a regular file matching the mask is listed with its size, any other
// name is not. A file whose size changed, or that came, is no longer taken from the cache.
Patched patch(const std::string &directory, const std::shared_ptr<const Listing> &listing,
              const std::shared_ptr<const TakenFiles> &taken, const std::unordered_set<std::string> &names) {
    Patched out;
    out.listing = listing;
    out.taken = taken;
    std::vector<std::pair<std::string, int64_t>> now; // name, size or -1: not listed
    for (const std::string &name : names) {
        if (name == cache_name())
            out.cache_touched = true;
        if (name.size() >= BASE_PATH_MAX || !matchstr2(kListedMask, name.c_str()))
            continue;
        FindRecord found{};
        std::string path = directory + "/" + name;
        now.emplace_back(name, ff_findone(path.c_str(), &found) == 0 ? found.size : -1);
    }
    std::sort(now.begin(), now.end());
    const Listing &old = *listing;
    auto position = [&old](const std::string &name) {
        return std::lower_bound(old.begin(), old.end(), name,
                                [](const ListedFile &f, const std::string &n) { return f.name < n; });
    };
    bool any = false;
    for (const auto &[name, size] : now) {
        auto it = position(name);
        bool listed = it != old.end() && it->name == name;
        if (listed ? size != it->size : size >= 0)
            any = true;
    }
    if (!any)
        return out;

    out.changed = true;
    auto fresh = std::make_shared<Listing>();
    fresh->reserve(old.size() + now.size());
    std::shared_ptr<TakenFiles> kept;
    if (taken) {
        kept = std::make_shared<TakenFiles>();
        kept->cache = taken->cache;
        kept->entries = taken->entries;
        kept->first.reserve(old.size() + now.size());
        kept->counts.reserve(old.size() + now.size());
    }
    // Carries file i of the old listing over: as it was, with another size (no longer taken
    // from the cache), or not at all.
    enum class Carry { same, resized, dropped };
    auto carry = [&](size_t i, Carry how, int64_t size) {
        if (how == Carry::dropped)
            return;
        fresh->push_back({old[i].name, how == Carry::same ? old[i].size : size});
        if (kept) {
            bool still = how == Carry::same && taken->counts[i] >= 0;
            kept->first.push_back(still ? taken->first[i] : 0);
            kept->counts.push_back(still ? taken->counts[i] : -1);
        }
    };
    size_t i = 0;
    for (const auto &[name, size] : now) {
        for (; i < old.size() && old[i].name < name; i++)
            carry(i, Carry::same, 0);
        bool listed = false;
        for (; i < old.size() && old[i].name == name; i++) {
            if (size >= 0 && !listed)
                carry(i, size == old[i].size ? Carry::same : Carry::resized, size);
            else
                carry(i, Carry::dropped, 0);
            listed = true;
        }
        if (!listed && size >= 0) {
            fresh->push_back({name, size});
            if (kept) {
                kept->first.push_back(0);
                kept->counts.push_back(-1);
            }
        }
    }
    for (; i < old.size(); i++)
        carry(i, Carry::same, 0);
    if (kept)
        kept->untaken = static_cast<size_t>(std::count(kept->counts.begin(), kept->counts.end(), -1));
    out.listing = std::move(fresh);
    out.taken = std::move(kept);
    return out;
}

bool local_file_system(const std::string &directory) {
    struct statfs fs;
    return ::statfs(directory.c_str(), &fs) == 0 && settle_ms_for(static_cast<int64_t>(fs.f_type)) == kLocalSettleMs;
}

bool has_lower_case(const char *name) {
    for (const char *p = name; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            return true;
    return false;
}

// What an ordered cache gives for each file of `listing`, found by walking both in name
// order instead of looking each name up; NULL for a cache that is not ordered.
std::shared_ptr<TakenFiles> walk(const Listing &listing, const HeldCache &cache) {
    if (!cache.ordered())
        return nullptr;
    int n = cache.count();
    auto taken = std::make_shared<TakenFiles>();
    auto entries = std::make_shared<std::vector<MessageEntry>>();
    entries->reserve(static_cast<size_t>(n));
    taken->cache = cache.stamp;
    taken->first.reserve(listing.size());
    taken->counts.reserve(listing.size());
    int j = 0;
    for (const ListedFile &f : listing) {
        while (j < n && ((cache.row(j).flags & MSG_ATTACHED_FILE) || std::strcmp(cache.row(j).file_name, f.name.c_str()) < 0))
            j++;
        if (j >= n || f.name != cache.row(j).file_name || cache.row(j).size != clamp_size(f.size)) {
            taken->first.push_back(0);
            taken->counts.push_back(-1);
            taken->untaken++;
            continue;
        }
        taken->first.push_back(static_cast<int32_t>(entries->size()));
        int32_t count = 1;
        entries->push_back(cache.row(j));
        if (cache.row(j).flags & MSG_HAS_ATTACHMENTS)
            for (int k = j + 1; k < n && (cache.row(k).flags & MSG_ATTACHED_FILE); k++, count++)
                entries->push_back(cache.row(k));
        taken->counts.push_back(count);
        j++;
    }
    taken->entries = std::move(entries);
    return taken;
}

} // namespace

bool DirectoryStamp::operator==(const DirectoryStamp &other) const {
    return device == other.device && inode == other.inode && same_time(modified, other.modified) &&
           same_time(changed, other.changed) && size == other.size;
}

DirectoryStamp stamp_of(const struct stat &st) {
    return DirectoryStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, static_cast<int64_t>(st.st_size)};
}

bool stamp_directory(const char *directory, DirectoryStamp &stamp) {
    struct stat st;
    if (::stat(directory, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    stamp = stamp_of(st);
    return true;
}

bool stamp_file(const char *path, DirectoryStamp &stamp) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp = stamp_of(st);
    return true;
}

HeldCache::HeldCache(const DirectoryStamp &held_stamp, BaseList &read) : stamp(held_stamp), list_(read) {
    read = BaseList{};
    order();
}

HeldCache::HeldCache(const DirectoryStamp &held_stamp, std::vector<MessageEntry> rows)
    : stamp(held_stamp), rows_(std::move(rows)) {
    setup_list(&list_, sizeof(MessageEntry), 0);
    for (MessageEntry &e : rows_)
        if (!add_list_item_a(&list_, &e)) {
            del_list(&list_); // no memory: an empty cache only costs speed
            break;
        }
    order();
}

HeldCache::~HeldCache() { del_list(&list_); }

void HeldCache::order() {
    const char *last = nullptr;
    messages_.reserve(static_cast<size_t>(count()));
    for (int i = 0; i < count(); i++) {
        const MessageEntry &e = row(i);
        const char *name = (e.flags & MSG_ATTACHED_FILE) ? e.parent_name : e.file_name;
        bool fits = !has_lower_case(name) && ((e.flags & MSG_ATTACHED_FILE) ? last && std::strcmp(name, last) == 0
                                                                           : !last || std::strcmp(last, name) < 0);
        if (!fits) {
            messages_.clear();
            return;
        }
        if (!(e.flags & MSG_ATTACHED_FILE)) {
            last = name;
            messages_.push_back(i);
        }
    }
    ordered_ = true;
}

const CacheIndex &HeldCache::index() const {
    std::call_once(built_, [this] { index_.build(list_); });
    return index_;
}

int HeldCache::match(const char *name, int32_t size) const {
    if (!ordered_)
        return cache_match(name, size, list_, index());
    // The only name of an ordered cache equal to `name` without regard to case is its
    // upper-case form.
    char upper[BASE_PATH_MAX];
    size_t n = std::strlen(name);
    if (n >= sizeof upper)
        return -1;
    for (size_t i = 0; i <= n; i++)
        upper[i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
    auto it = std::lower_bound(messages_.begin(), messages_.end(), upper,
                               [this](int position, const char *key) { return std::strcmp(row(position).file_name, key) < 0; });
    if (it == messages_.end() || std::strcmp(row(*it).file_name, upper) != 0 || row(*it).size != size)
        return -1;
    return *it;
}

void HeldCache::take(int position, BaseList &all_messages) const {
    if (!ordered_) {
        cache_take(position, list_, index(), all_messages);
        return;
    }
    add_list_item_a(&all_messages, &row(position));
    if (row(position).flags & MSG_HAS_ATTACHMENTS)
        for (int k = position + 1; k < count() && (row(k).flags & MSG_ATTACHED_FILE); k++)
            add_list_item_a(&all_messages, &row(k));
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
    m.use(wd);
    uint64_t id = m.next_id++;
    m.taking[id] = {wd, Reported{}};
    return WatchToken{wd, id};
}

void memo_release(const WatchToken &watch) {
    if (watch.wd < 0)
        return;
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    m.drain();
    auto it = m.taking.find(watch.id);
    if (it == m.taking.end())
        return;
    int wd = it->second.first;
    m.taking.erase(it);
    m.unuse(wd);
}

Memorised memo_find(const std::string &directory, const DirectoryStamp &stamp) {
    Memo &m = memo();
    std::unique_lock lock(m.mutex);
    auto it = m.entries.find(directory);
    if (it == m.entries.end())
        return {};
    m.drain();
    Memo::Entry &e = it->second;
    if (!e.watched) {
        if (!(e.stamp == stamp)) {
            m.erase(it);
            return {};
        }
        return Memo::held(e);
    }
    if (e.wd < 0 || e.reported.lost || e.stamp.device != stamp.device || e.stamp.inode != stamp.inode) {
        m.erase(it);
        return {};
    }
    if (e.reported.names.empty())
        return Memo::held(e);

    // Look at the reported files without holding the memo: other sessions go on meanwhile.
    std::unordered_set<std::string> names = std::move(e.reported.names);
    e.reported.names.clear();
    uint64_t version = e.version;
    auto listing = e.listing;
    auto taken = e.taken;
    lock.unlock();
    Patched patched = patch(directory, listing, taken, names);
    lock.lock();
    it = m.entries.find(directory);
    if (it == m.entries.end() || it->second.version != version) {
        if (it != m.entries.end()) // another scan patched it first: look again next time
            for (const std::string &name : names)
                it->second.reported.add(name.c_str());
        return {};
    }
    Memo::Entry &now = it->second;
    if (patched.cache_touched) {
        now.cache.reset();
        patched.taken.reset();
    }
    if (patched.changed || patched.cache_touched) {
        m.files = m.files - now.listing->size() + patched.listing->size();
        now.listing = patched.listing;
        now.taken = patched.taken;
        now.version = m.next_id++;
    }
    return Memo::held(now);
}

void memo_store_taken(const std::string &directory, uint64_t version, std::shared_ptr<const TakenFiles> taken,
                      std::shared_ptr<const HeldCache> cache) {
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    auto it = m.entries.find(directory);
    if (it == m.entries.end() || it->second.version != version)
        return;
    it->second.taken = std::move(taken);
    if (it->second.watched && cache)
        it->second.cache = std::move(cache);
}

void memo_store(const std::string &directory, const DirectoryStamp &stamp, const timespec &started, Listing listing,
                const WatchToken &watch, std::shared_ptr<const TakenFiles> taken,
                std::shared_ptr<const HeldCache> cache) {
    bool watched = watch.wd >= 0;
    bool settled = listing.size() <= kFiles;
    if (!watched) {
        // The later of the two times (a rename changes both, a chmod only the change time)
        // must lie far enough before the listing began.
        auto ns = [](const timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
        int64_t latest = std::max(ns(stamp.modified), ns(stamp.changed));
        settled = settled && ns(started) - latest >= settle_ms(directory) * 1000000;
    }
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    m.drain();
    Reported reported;
    int wd = -1;
    if (watched) {
        auto token = m.taking.find(watch.id);
        if (token == m.taking.end())
            return;
        reported = std::move(token->second.second);
        wd = token->second.first; // -1 when the watch ended meanwhile
        m.taking.erase(token);    // its use of the watch passes to the entry, or ends below
        if (!settled || reported.lost || wd < 0) {
            m.unuse(wd);
            return;
        }
    } else if (!settled) {
        return;
    }
    if (auto old = m.entries.find(directory); old != m.entries.end())
        m.erase(old);
    while (!m.entries.empty() && (m.entries.size() >= kDirectories || m.files + listing.size() > kFiles))
        m.erase(m.entries.begin());
    m.files += listing.size();
    Memo::Entry entry;
    entry.stamp = stamp;
    entry.listing = std::make_shared<const Listing>(std::move(listing));
    entry.taken = std::move(taken);
    if (watched)
        entry.cache = std::move(cache);
    entry.watched = watched;
    entry.wd = wd;
    entry.reported = std::move(reported);
    entry.version = m.next_id++;
    m.entries[directory] = std::move(entry);
}

void memo_cache_written(const std::string &directory, CacheWritten &&written) {
    if (!written.known)
        return;
    DirectoryStamp stamp;
    if (!stamp_directory(directory.c_str(), stamp))
        return;
    // Whatever the update itself changed (deletions, rewritten messages, the cache) is
    // looked at first; then the rows written stand for the cache.
    Memorised held = memo_find(directory, stamp);
    if (!held.listing || !held.watched)
        return;
    auto cache = std::make_shared<const HeldCache>(stamp_of(written.status), std::move(written.rows));
    memo_store_taken(directory, held.version, walk(*held.listing, *cache), cache);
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
