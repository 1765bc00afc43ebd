/* A memo of the maildrops' directory listings (names and sizes of the *.CNM files) and of
 * what the cache made of them, so that a login of a maildrop that changed little since the
 * last one costs a stat of the directory and of its cache file instead of a stat per
 * message and a parse of the cache. Shared by every session of the process; nothing outside
 * maildrop/ uses it.
 *
 * On a local file system the memo watches each directory it holds (inotify, from before its
 * listing is taken): every name the watch reports (a file created, removed, renamed, written
 * or cut) is looked at again before the listing is next used, and the listing is patched
 * with what that file is now; only those files are read again, the others keep what the
 * cache gave them. A lost report (a full event queue), the directory itself going, or a
 * different directory at the path drops the listing. The cache file is kept as read (or as
 * the session that wrote it last handed it over) while its stamp is unchanged and the watch
 * reports nothing of it.
 *
 * Elsewhere (a store shared over the network, whose other hosts' writes no local watch
 * reports; or no watch to be had) a listing is served only while the directory is exactly
 * as it was (device, inode, modification and change times, size), only when it was taken
 * well after the directory's last change, so that a change within the same timestamp tick
 * cannot hide, and only after each size is compared with a fresh stat of the file
 * (listing_current); the cache is then read at every scan that needs it.
 *
 * What the memo may serve stale is a file's times: the scan takes a fresh stat of every
 * file it does not answer from the cache. A file written through a hard link in another
 * directory is not reported by this directory's watch.
 */
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "maildrop/maildrop.h"
#include "maildrop/message_entry.h"

namespace cp::maildrop_detail {

// The name part of the directory search whose matches a listing holds.
inline constexpr const char *kListedMask = "*.CNM";

struct ListedFile {
    std::string name;
    int64_t size;
};
// In byte order of the names, as the directory search returns them.
using Listing = std::vector<ListedFile>;

// A size as the scan reports it (and as the cache holds it): clamped to 32 bits.
inline int32_t clamp_size(int64_t size) { return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size); }

// A directory's (or the cache file's) identity as the memo compares it.
struct DirectoryStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    int64_t size = 0;
    bool operator==(const DirectoryStamp &other) const;
};
DirectoryStamp stamp_of(const struct stat &st);
// False when the directory cannot be stat'ed.
[[nodiscard]] bool stamp_directory(const char *directory, DirectoryStamp &stamp);
// The same for a regular file; false when it is missing or not a regular file.
[[nodiscard]] bool stamp_file(const char *path, DirectoryStamp &stamp);

// The cache file as the scan reads it, with the stamp of the file it came from. Shared
// read-only by the sessions that find it in the memo.
//
// match and take give what cache_match and cache_take give. A cache as the update writes it
// (message names in strictly rising byte order without lower-case letters, so that names
// equal without regard to case are equal, each message followed by the attached-file
// entries naming it as their parent) is "ordered": a name is then found by a binary search
// and a message's attached files are the entries after it. Any other cache is looked up in
// its CacheIndex, built when first needed (blocking while another thread builds it).
class HeldCache {
  public:
    // Takes over `read`, a copying list as cache_read fills it (left empty).
    HeldCache(const DirectoryStamp &stamp, BaseList &read);
    // The entries as cache_read would give them, in file order.
    HeldCache(const DirectoryStamp &stamp, std::vector<MessageEntry> rows);
    ~HeldCache();
    HeldCache(const HeldCache &) = delete;
    HeldCache &operator=(const HeldCache &) = delete;

    const DirectoryStamp stamp;
    bool ordered() const { return ordered_; }
    int count() const { return list_count(&list_); }
    const MessageEntry &row(int position) const {
        return *static_cast<const MessageEntry *>(list_item(&list_, position));
    }
    // The position of the message (not an attached-file entry) of that name (any case) and
    // size, or -1.
    int match(const char *name, int32_t size) const;
    // Appends entry `position` and, when it has MSG_HAS_ATTACHMENTS, its attached-file
    // entries (cache order) to all_messages.
    void take(int position, BaseList &all_messages) const;

  private:
    void order();
    const CacheIndex &index() const;

    std::vector<MessageEntry> rows_; // what list_ refers to, when it is a list of references
    BaseList list_{};
    bool ordered_ = false;
    std::vector<int> messages_; // ordered: the positions of the message entries
    mutable std::once_flag built_;
    mutable CacheIndex index_;
};

// What the cache gave for a listing, file by file: listed file i's entries (its message and
// its attached files) are counts[i] entries of `entries` from first[i]; count -1 when that
// file was not taken from the cache (it is looked up, or read, again). `entries` is shared
// between the versions of a listing that a patch makes.
struct TakenFiles {
    DirectoryStamp cache; // the cache file they came from
    std::shared_ptr<const std::vector<MessageEntry>> entries;
    std::vector<int32_t> first;  // one per listed file
    std::vector<int32_t> counts; // one per listed file
    size_t untaken = 0;          // files whose count is -1
};

// What the memo holds for a directory: its listing, current as far as the memo can tell;
// what the cache gave for it, when known; and (watched directories only) the cache file as
// last read or written.
struct Memorised {
    std::shared_ptr<const Listing> listing;
    bool watched = false; // the sizes are as listed: the watch reported no write since
    std::shared_ptr<const TakenFiles> taken; // aligned with `listing`, or NULL
    std::shared_ptr<const HeldCache> cache;  // NULL when none is held
    uint64_t version = 0;                    // of the listing, for memo_store_taken
};

// How long after a directory's last change a listing of it may be kept when the memo cannot
// watch it: longer than the file system's timestamp tick (at most 10 ms) on a local file
// system, whose times come from this host's clock; on any other (a store shared over the
// network) also longer than the clock differences of the hosts sharing it. A watched
// directory needs none: its watch reports every change from before its listing began.
inline constexpr int64_t kLocalSettleMs = 50;
inline constexpr int64_t kSharedSettleMs = 2000;
// The settle time for a file system of type `magic` (statfs f_type).
int64_t settle_ms_for(int64_t magic);
// Tests shorten it (0: any listing is kept); negative restores the rule above.
void memo_set_settle_seconds(int seconds);

// A watch of a directory from before a listing of it began; wd -1: not watched (not a local
// file system, or the system gives no watch).
struct WatchToken {
    int wd = -1;
    uint64_t id = 0; // the names it reported until the listing is stored are kept under this
};
// Watches `directory` before its listing is taken. Hand the token to memo_store, or to
// memo_release when the listing is not stored.
WatchToken memo_watch(const std::string &directory);
void memo_release(const WatchToken &watch);

// What is memorised of `directory`, now at `stamp`: for a watched directory, the names its
// watch reported are looked at first (one stat each, blocking on the file system) and the
// listing patched. listing NULL when nothing is held, or what was held can no longer be
// trusted (it is then forgotten).
Memorised memo_find(const std::string &directory, const DirectoryStamp &stamp);
// Keeps `listing` of `directory`, taken at `started` (CLOCK_REALTIME) with the directory at
// `stamp` before (and, unwatched, after), with what the cache gave for it (`taken`, may be
// NULL) and the cache as read (`cache`, kept for watched directories only). Unwatched it is
// refused when the directory changed less than the settle time before `started`; watched,
// when the watch lost reports meanwhile. At most 64 directories and 100,000 files are kept.
void memo_store(const std::string &directory, const DirectoryStamp &stamp, const timespec &started, Listing listing,
                const WatchToken &watch, std::shared_ptr<const TakenFiles> taken,
                std::shared_ptr<const HeldCache> cache);
// Replaces what the cache gave for the listing of `directory` found as `version` (nothing
// when the listing changed since), and for a watched directory the cache it came from.
void memo_store_taken(const std::string &directory, uint64_t version, std::shared_ptr<const TakenFiles> taken,
                      std::shared_ptr<const HeldCache> cache);
// The session's update wrote the cache of `directory` (cache_write's account of it, whose
// rows are taken): a watched directory keeps those entries as the cache, and what they give
// for its listing. Blocks on one stat per file the watch reported.
void memo_cache_written(const std::string &directory, CacheWritten &&written);
// True when every file of `listing` is still a regular file of `directory` of the listed
// size (one stat each, not following links): a file grown or cut in place leaves the
// directory as it was, and without a watch only this catches it. Blocks on the file system.
[[nodiscard]] bool listing_current(const char *directory, const Listing &listing);
// Tests: false makes every directory unwatched (the stat of each file then checks the
// sizes); true restores watching where the file system is local.
void memo_set_watching(bool on);
// Forgets every listing (tests).
void memo_clear();

} // namespace cp::maildrop_detail
