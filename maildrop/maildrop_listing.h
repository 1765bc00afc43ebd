/* A memo of the maildrops' directory listings (names and sizes of the *.CNM files) and of
 * what the cache made of them, so that a warm login of an unchanged maildrop costs a stat of
 * the directory and one of its cache file instead of a stat per message and a parse of the
 * cache. Shared by every session of the process; nothing outside maildrop/ uses it.
 * A listing is served only while the directory is exactly as it was (device, inode,
 * modification and change times), and only when it was taken well after the directory's
 * last change, so that a change within the same timestamp tick cannot hide. Messages are
 * created, replaced and removed by rename or unlink, which change the directory; a file
 * written in place does not change it, so the names a listing holds are trusted, their
 * sizes only while nothing says otherwise: on a local file system the memo watches each
 * directory it holds (inotify, from before its listing is taken), and a write, cut or
 * rename of a file inside drops the listing; elsewhere (a store shared over the network,
 * whose other hosts' writes no local watch reports) each size is compared with a fresh stat
 * of the file (listing_current) before the listing is used. What the memo may serve stale is a file's times: the scan takes a fresh
 * stat of every file it does not answer from the cache.
 */
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "maildrop/message_entry.h"

namespace cp::maildrop_detail {

struct ListedFile {
    std::string name;
    int64_t size;
};
using Listing = std::vector<ListedFile>;

// A directory's (or the cache file's) identity as the memo compares it.
struct DirectoryStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const DirectoryStamp &other) const;
};
// False when the directory cannot be stat'ed.
[[nodiscard]] bool stamp_directory(const char *directory, DirectoryStamp &stamp);
// The same for a regular file; false when it is missing or not a regular file.
[[nodiscard]] bool stamp_file(const char *path, DirectoryStamp &stamp);

// What the memo holds for a directory: its listing and, once a scan took every file of the
// listing from the cache, the entries it took with the cache file's stamp at that time.
struct Memorised {
    std::shared_ptr<const Listing> listing;
    bool watched = false; // the sizes are as listed: nothing was written in the directory since
    DirectoryStamp cache;
    std::shared_ptr<const std::vector<MessageEntry>> taken; // NULL until then
};

// How long after a directory's last change a listing of it may be kept: longer than the
// file system's timestamp tick (at most 10 ms) on a local file system, whose times come from
// this host's clock; on any other (a store shared over the network) also longer than the
// clock differences of the hosts sharing it.
inline constexpr int64_t kLocalSettleMs = 50;
inline constexpr int64_t kSharedSettleMs = 2000;
// The settle time for a file system of type `magic` (statfs f_type).
int64_t settle_ms_for(int64_t magic);
// Tests shorten it (0: any listing is kept); negative restores the rule above.
void memo_set_settle_seconds(int seconds);

// A watch of a directory as it stood when a listing of it began; wd -1: not watched (not a
// local file system, or the system gives no watch).
struct WatchToken {
    int wd = -1;
    uint64_t generation = 0; // changes the watch had reported by then
};
// Watches `directory` before its listing is taken. Hand the token to memo_store, or to
// memo_release when the listing is not stored.
WatchToken memo_watch(const std::string &directory);
void memo_release(const WatchToken &watch);

// What was memorised of `directory` while it had `stamp`; listing NULL when nothing (also
// when its watch reported a change since).
Memorised memo_find(const std::string &directory, const DirectoryStamp &stamp);
// Keeps `listing` of `directory`, taken at `started` (CLOCK_REALTIME) with the directory at
// `stamp` before and after and watched by `watch` since before it began: refused when the
// directory changed less than the settle time before `started`, or when the watch saw a
// change meanwhile. At most 64 directories and 100,000 files are kept.
void memo_store(const std::string &directory, const DirectoryStamp &stamp, const timespec &started, Listing listing,
                const WatchToken &watch);
// Adds to the listing of `directory` (still at `stamp`) the entries the cache (at `cache`)
// gave for it.
void memo_store_taken(const std::string &directory, const DirectoryStamp &stamp, const DirectoryStamp &cache,
                      std::vector<MessageEntry> taken);
// True when every file of `listing` is still a regular file of `directory` of the listed
// size (one stat each, not following links): a file grown or cut in place leaves the
// directory as it was, and only this catches it. Blocks on the file system.
[[nodiscard]] bool listing_current(const char *directory, const Listing &listing);
// Tests: false makes every directory unwatched (the stat of each file then checks the
// sizes); true restores watching where the file system is local.
void memo_set_watching(bool on);
// Forgets every listing (tests).
void memo_clear();

} // namespace cp::maildrop_detail
