/* The update at the end of a session: deletes the messages marked deleted (their attached
 * files first), marks newly read messages read in their X-VZFLAGS: header, and writes the
 * cache anew (handing what it wrote to the memo of listings).
 * Security: every name comes from the scan or the cache, both of which drop names that
 * could leave the maildrop; nothing outside it is deleted (unlink removes a link that took a
 * message's place, never what it points to), and messages are read only as regular files.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>
#include <utility>
#include <strings.h>
#include <unistd.h>

#include "config/settings.h"
#include "events/daemon.h"
#include "maildrop/classify.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"
#include "maildrop/maildrop_listing.h"
#include "module/log.h"

namespace cp {
namespace {

using namespace maildrop_detail;

// Raises CPEVT_DELETE with message_file_ptr naming the file, then deletes it. A failed
// deletion is not reported: the cache leaves the entry out, so the file is new next time.
// True when the file is gone.
bool delete_file(PopSession &s, const char *name) {
    if (!join_path(s.message_path, sizeof s.message_path, s.mail_directory(), name))
        return false;
    s.event_block.message_file_ptr = s.message_path;
    daemon_event(s, CPEVT_DELETE, 0);
    return ::unlink(s.message_path) == 0;
}

} // namespace

int mark_message_read(PopSession &s, const char *path, RewriteBatch *batch) {
    FILE *file = fopen_maildrop_file(path);
    if (!file)
        return 0;
    VzFlagsRecord record{};
    int classified = classify_message(file, record);
    std::fclose(file);
    if (!classified)
        return 0;
    record.vz_flags |= static_cast<int32_t>(VZF_READ);
    if (record.name[0] == '\0') {
        const char *name = pth_findname(path);
        if (!name || !*name)
            return 0;
        std::snprintf(record.name, sizeof record.name, "%.13s", name);
    }
    return write_vzflags(path, record, batch);
}

namespace {

// The entries of the visible list by the name of the message that names them (ASCII case
// folded, as strcasecmp compares), each name's entries in list order. Built once, at the first
// deleted message with attached files: going through the whole list for each of them would
// make a session deleting many of a large maildrop quadratic.
class AttachedIndex {
  public:
    const std::vector<int> &of(const PopSession &s, int count, const char *parent) {
        if (!built_) {
            built_ = true;
            for (int j = 0; j < count; j++) {
                auto *a = static_cast<const MessageEntry *>(list_item(s.messages, j));
                if (a->parent_name[0])
                    by_parent_[folded(a->parent_name)].push_back(j);
            }
        }
        auto it = by_parent_.find(folded(parent));
        return it == by_parent_.end() ? none_ : it->second;
    }

  private:
    static std::string folded(const char *name) {
        std::string key(name, ::strnlen(name, sizeof MessageEntry::parent_name));
        for (char &c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return key;
    }
    bool built_ = false;
    std::unordered_map<std::string, std::vector<int>> by_parent_;
    const std::vector<int> none_;
};

} // namespace

int update_maildrop(PopSession &s) {
    uint32_t profile = s.profile_flags();
    int count = s.message_count() > 0 && s.messages ? list_count(s.messages) : 0;
    RewriteBatch rewrites; // copies of newly read messages, synced together before their renames
    AttachedIndex attached;
    for (int i = 0; i < count; i++) {
        auto *e = static_cast<MessageEntry *>(list_item(s.messages, i));
        if ((e->flags & MSG_DELETED) && !(profile & PROFILE_NO_DELETE)) {
            if (e->flags & MSG_HAS_ATTACHMENTS && e->file_name[0]) {
                for (int j : attached.of(s, count, e->file_name)) {
                    auto *a = static_cast<MessageEntry *>(list_item(s.messages, j));
                    (void)delete_file(s, a->file_name);
                }
            }
            if (delete_file(s, e->file_name))
                s.tally.messages_deleted++;
            continue;
        }
        if ((profile & PROFILE_MARK_READ) && !(e->flags & MSG_ATTACHED_FILE) && (e->flags & MSG_READ) &&
            !(e->scan_flags & MSG_READ)) {
            char path[BASE_PATH_MAX];
            if (!join_path(path, sizeof path, s.mail_directory(), e->file_name) ||
                !mark_message_read(s, path, &rewrites))
                log_message(s.console_item, "* ERROR: unable to mark message read (%.80s).", path);
        }
    }
    for (const std::string &path : rewrites.commit())
        log_message(s.console_item, "* ERROR: unable to mark message read (%.80s).", path.c_str());
    // The memo keeps what was written as the cache, so that the next login reads neither
    // the directory nor the cache file again.
    CacheWritten written;
    int result = cache_write(s.mail_directory(), s.all_messages, &written);
    maildrop_detail::memo_cache_written(s.mail_directory(), std::move(written));
    return result;
}

} // namespace cp
