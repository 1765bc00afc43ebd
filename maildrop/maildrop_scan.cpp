/* The maildrop scan: lists the user's *.CNM files as the session's message list, applying
 * the POP3 profiles, the cache and the login selectors, and computes the two totals.
 * Security: message headers are outside input (lines bounded at 1023 characters); a name
 * from an X-FILE: header or from an extension must pass safe_maildrop_name or is dropped.
 */
#include <cstring>
#include <ctime>
#include <algorithm>
#include <deque>
#include <dirent.h>
#include <memory>
#include <string>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/profile.h"
#include "config/settings.h"
#include "events/daemon.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"
#include "maildrop/maildrop_listing.h"
#include "maildrop/maildrop_workers.h"
#include "module/module_state.h"

namespace cp {
namespace {

using namespace maildrop_detail;

constexpr int HEADER_LINE = 1024; // 1023 characters and the NUL
constexpr int NAME_CHARS = 19;
// A read of the scan asks for this much: most headers fit, and a message's body is not
// copied along (a longer header takes further reads).
constexpr size_t HEADER_READ = 4096;

// The selector as a matchstr2 pattern: used as it stands when it begins with '*', else
// wrapped as "*text*" so that it matches anywhere.
bool selector_matches(const char *selector, const char *text) {
    char pattern[160];
    if (selector[0] == '*')
        std::snprintf(pattern, sizeof pattern, "%s", selector);
    else
        std::snprintf(pattern, sizeof pattern, "*%s*", selector);
    return matchstr2(pattern, text) != 0;
}

// Copies `text` into `out` (HEADER_LINE bytes), decoding RFC 2047 words when it has any.
void decoded(char *out, const char *text) {
    std::snprintf(out, HEADER_LINE, "%s", text);
    if (std::strstr(out, "=?") && host().DecodeHeaderWords)
        host().DecodeHeaderWords(out, HEADER_LINE, out, 0);
}

const char *value_after(const char *line, size_t prefix_length) { return skipws(line + prefix_length); }

struct HeaderState {
    bool names_files = false; // an X-FILE: line was seen
    bool vzflags_seen = false;
};

// What the header rules read of the session, copied when the scan begins: helper threads
// read it while an extension's event may write the session's record.
struct HeaderRules {
    explicit HeaderRules(const PopSession &s)
        : selectors(s.selector_flags()), new_uids(settings().new_uids), mail_directory(s.event_block.mail_directory) {
        std::memcpy(from_selector, s.from_selector, sizeof from_selector);
        std::memcpy(subject_selector, s.subject_selector, sizeof subject_selector);
        std::memcpy(show_selector, s.show_selector, sizeof show_selector);
        std::memcpy(omit_selector, s.omit_selector, sizeof omit_selector);
    }
    uint32_t selectors;
    bool new_uids;
    std::string mail_directory;
    char from_selector[sizeof PopSession::from_selector];
    char subject_selector[sizeof PopSession::subject_selector];
    char show_selector[sizeof PopSession::show_selector];
    char omit_selector[sizeof PopSession::omit_selector];
};

// Applies every header rule to one line, in the documented order.
void apply_header_rules(const HeaderRules &s, const char *line, MessageEntry &e, HeaderState &h) {
    uint32_t sel = s.selectors;
    char text[HEADER_LINE];
    // Each prefix below begins with a letter: a line whose first letter differs cannot match
    // it, which spares most lines most of the comparisons. The rules still run in order.
    const char first = static_cast<char>(line[0] & ~0x20);
    if (first == 'X' && has_prefix_nocase(line, "X-FILE:"))
        h.names_files = true;
    if (first == 'D' && has_prefix_nocase(line, "DATE:")) {
        e.date_key = static_cast<uint32_t>(parse_date_key(value_after(line, 5)));
        if (s.new_uids)
            e.uid_key = e.date_key;
    }
    if (!h.vzflags_seen) {
        if (first == 'P' && has_prefix_nocase(line, "PRIORITY:") && has_prefix_nocase(value_after(line, 9), "URGENT"))
            e.vz_flags |= VZF_URGENT;
        if (first == 'X' && has_prefix_nocase(line, "X-PRIORITY:") && read_decimal(value_after(line, 11)) == 1)
            e.vz_flags |= VZF_URGENT;
        if (first == 'I' && has_prefix_nocase(line, "IMPORTANCE:") && has_prefix_nocase(value_after(line, 11), "HIGH"))
            e.vz_flags |= VZF_URGENT;
    }
    if (first == 'X' && has_prefix_nocase(line, "X-VZFLAGS:")) {
        e.vz_flags = static_cast<uint32_t>(read_decimal(value_after(line, 10)));
        h.vzflags_seen = true;
        if (e.vz_flags & VZF_READ)
            e.flags |= MSG_READ;
    }
    if ((sel & SEL_FROM) && first == 'F' && has_prefix_nocase(line, "FROM:")) {
        const char *value = value_after(line, 5);
        text[0] = '\0';
        if (std::strchr(s.from_selector, '@')) {
            if (host().ExtractAddress)
                host().ExtractAddress(text, value, HEADER_LINE);
        } else if (host().ExtractAddressName) {
            host().ExtractAddressName(text, value, HEADER_LINE);
        }
        text[HEADER_LINE - 1] = '\0';
        if (std::strstr(text, "=?") && host().DecodeHeaderWords)
            host().DecodeHeaderWords(text, HEADER_LINE, text, 0);
        if (selector_matches(s.from_selector, text))
            e.flags |= MSG_FROM_MATCH;
    }
    if ((sel & SEL_SUBJECT) && first == 'S' && has_prefix_nocase(line, "SUBJECT:")) {
        decoded(text, value_after(line, 8));
        if (selector_matches(s.subject_selector, text))
            e.flags |= MSG_SUBJECT_MATCH;
    }
    if (sel & (SEL_SHOW | SEL_OMIT)) {
        decoded(text, line);
        if ((sel & SEL_SHOW) && selector_matches(s.show_selector, text))
            e.flags |= MSG_SHOW_MATCH;
        if ((sel & SEL_OMIT) && selector_matches(s.omit_selector, text))
            e.flags |= MSG_OMIT_MATCH;
    }
}

// What the scan makes of one file of the directory search: entries the memo kept for it,
// an entry taken from the cache, or an entry built from the file's header lines, followed
// by its attached files.
struct ScanSlot {
    size_t listed = 0;      // the file's place in the listing (kept: the first file's)
    size_t kept_files = 0;  // files of the listing from `listed` on whose entries the memo kept
    int cached = -1;        // position in the cache, or -1: `entry` is read from the file
    bool read_ok = false;   // the file's headers were read
    MessageEntry entry{};
    std::vector<MessageEntry> attached;
};

// After the message itself: one entry per X-FILE: line that names an existing regular file
// of the maildrop (a link is no attached file).
void collect_attached(int directory_fd, LineReader &reader, ScanSlot &slot) {
    if (!reader.rewind())
        return;
    char line[HEADER_LINE];
    int length;
    while ((length = reader.next_line(line, sizeof line)) > 0) {
        if (!has_prefix_nocase(line, "X-FILE:"))
            continue;
        MessageEntry a{};
        a.flags = MSG_ATTACHED_FILE;
        std::snprintf(a.file_name, sizeof a.file_name, "%.19s", value_after(line, 7));
        std::snprintf(a.parent_name, sizeof a.parent_name, "%s", slot.entry.file_name);
        if (!safe_maildrop_name(a.file_name))
            continue; // the name could leave the maildrop: never read, sent or deleted
        struct stat st;
        if (::fstatat(directory_fd, a.file_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        a.size = clamp_size(st.st_size * 4 / 3);
        slot.attached.push_back(a);
    }
}

// Reads the header lines of the slot's file, open on `fd` (taken over and closed). Runs on
// helper threads: it writes nothing but the slot.
void read_headers_of(const HeaderRules &s, int directory_fd, int fd, ScanSlot &slot) {
    LineReader reader(fd, true, 16384);
    if (!reader.valid())
        return;
    reader.read_at_most(HEADER_READ);
    HeaderState h;
    char line[HEADER_LINE];
    while (reader.next_line(line, sizeof line) > 0)
        apply_header_rules(s, line, slot.entry, h);
    if (h.names_files)
        slot.entry.flags |= MSG_HAS_ATTACHMENTS;
    slot.entry.scan_flags = slot.entry.flags;
    slot.read_ok = true;
    if (h.names_files)
        collect_attached(directory_fd, reader, slot);
}

void read_headers(const HeaderRules &s, int directory_fd, ScanSlot &slot) {
    read_headers_of(s, directory_fd, open_maildrop_file_at(directory_fd, slot.entry.file_name, O_RDONLY | O_NONBLOCK),
                    slot);
}

// A new entry for the file `name` as the directory showed it: read when its name begins with
// '!', new when the cache lacks it, the size and the unique-ID key of its modification time.
void start_entry(MessageEntry &e, const char *name, int64_t size, uint16_t dos_date, uint16_t dos_time, bool cached) {
    if (name[0] == '!')
        e.flags |= MSG_READ;
    if (!cached)
        e.flags |= MSG_NEW;
    const size_t length = ::strnlen(name, sizeof e.file_name - 1);
    std::memcpy(e.file_name, name, length);
    e.file_name[length] = '\0';
    e.size = clamp_size(size);
    e.uid_key = static_cast<uint32_t>(dos_date) * 65535u + dos_time;
}

// The Event Daemon's say on the file of `slot.entry` (CPEVT_SCAN_FILE): go on, another file
// of the maildrop instead (its size and key from a new search), skip it, or delete it. False
// when the file stays out of the list.
bool ask_about_file(PopSession &s, ScanSlot &slot) {
    const char *directory = s.mail_directory();
    MessageEntry &e = slot.entry;
    char path[BASE_PATH_MAX];
    if (!join_path(path, sizeof path, directory, e.file_name))
        return false;
    static_assert(sizeof s.line >= sizeof path);
    std::memcpy(s.line, path, std::strlen(path) + 1);
    int answer = daemon_event(s, CPEVT_SCAN_FILE, 1);
    if (answer == 1) {
        char name[NAME_CHARS + 1];
        std::snprintf(name, sizeof name, "%.19s", s.response());
        if (!safe_maildrop_name(name) || !join_path(path, sizeof path, directory, name))
            return false;
        FindRecord other{};
        int missing = ff_findfirst(path, &other, 0);
        if (!missing) {
            e.size = clamp_size(other.size);
            e.uid_key = static_cast<uint32_t>(other.dos_date) * 65535u + other.dos_time;
        }
        ff_endfind(&other);
        if (missing)
            return false;
        std::snprintf(e.file_name, sizeof e.file_name, "%s", name);
    } else if (answer == -1) {
        return false;
    } else if (answer == -2) {
        ::unlink(path);
        return false;
    }
    return true;
}

// The part of a file's scan that must run in directory order on the session's thread: the
// cache lookup and the Event Daemon's say. False when the file stays out of the list.
bool plan_file(PopSession &s, const FindRecord &found, const HeldCache &cache, bool plain, ScanSlot &slot) {
    if (std::strlen(found.name) > static_cast<size_t>(NAME_CHARS))
        return false; // the name would be cut and then name another file
    int32_t size = clamp_size(found.size);
    int position = cache.match(found.name, size);
    if (position >= 0 && plain) {
        slot.cached = position;
        return true;
    }
    start_entry(slot.entry, found.name, found.size, found.dos_date, found.dos_time, position >= 0);
    return ask_about_file(s, slot);
}

// A helper's own descriptor of the maildrop directory, opened at its first unit; the
// thread's table, and the descriptor with it, go when the helper ends. -1 when it cannot be
// opened (the unit's files then stay unread, as they would on the adding thread).
int helper_directory(const char *directory) {
    thread_local int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// Files read per unit of work, and units per helper thread: below some 256 files a thread
// costs more than it saves.
constexpr size_t READS_PER_UNIT = 32;
// Files per unit of the one-pass scan (below): more than one unit of the search's, since many
// of its files need only a status call, and each unit wakes a helper.
constexpr size_t SURVEYS_PER_UNIT = 128;
constexpr size_t UNITS_PER_HELPER = 8;

// Whether the headers may be read on helpers, after later files' scan events: only while no
// extension hears those events. An extension may change a message file during an event
// (rewrite an earlier message at a later file's CPEVT_SCAN_FILE); it must find each header
// read before the next file's event, as a file-by-file scan reads it.
bool read_on_helpers() {
    return host().GetHostValue && host().GetHostValue(HOST_VALUE_EVENTS_UNHEARD) != 0;
}

// ---- The directory read in one pass, while helpers stat and read its files ----------------
//
// Where no extension hears the scan's events, nothing can change a message between two
// files' events, so the scan need not wait for the sorted search: the names are read from
// the directory and handed to the helpers 32 at a time as they come, each helper learning
// a file's status from the descriptor it reads (one call less than a stat before the open,
// and none of a search's status pass). Then the names are sorted, the Event Daemon is asked
// about each file in name order (the host may still answer), and the slots follow in that
// order: the list the search would give, file for file.

// One name of the directory and what became of it.
struct SurveyedFile {
    std::string name;           // set before the file goes to a helper
    bool typed_regular = false; // the directory entry's type said a regular file
    // Written by the helper:
    bool regular = false; // a regular file (a link is not followed), with `size`
    int64_t size = 0;
    ScanSlot slot;
    // Written by the session thread's ordered pass:
    bool dropped = false; // skipped (name too long, the Event Daemon's answer, not regular)
    std::unique_ptr<ScanSlot> replaced; // the Event Daemon named another file instead
};

// The files of one survey, in the order they were added. Elements never move (helpers hold
// pointers to them) and come in blocks of 4,096: a deque's blocks of two or three elements
// each cost an allocation, a hundred thousand of them for a large maildrop.
class SurveyedFiles {
  public:
    static constexpr size_t BLOCK = 4096;
    SurveyedFile &add(const char *name, bool typed_regular) {
        if (count_ % BLOCK == 0)
            blocks_.push_back(std::make_unique<SurveyedFile[]>(BLOCK));
        SurveyedFile &f = blocks_.back()[count_++ % BLOCK];
        f.name = name;
        f.typed_regular = typed_regular;
        return f;
    }
    size_t size() const { return count_; }
    SurveyedFile &operator[](size_t i) { return blocks_[i / BLOCK][i % BLOCK]; }

  private:
    std::vector<std::unique_ptr<SurveyedFile[]>> blocks_;
    size_t count_ = 0;
};

// The file's status without following a link; false when it is not a regular file.
bool regular_status(int directory_fd, const char *name, struct stat &st) {
    return ::fstatat(directory_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// What a helper does for one file: its status; when the cache does not answer for it (or
// selectors need its header) its header lines.
void survey_file(const HeaderRules &rules, int directory_fd, const HeldCache &cache, bool plain, SurveyedFile &f) {
    const char *name = f.name.c_str();
    struct stat st;
    if (f.name.size() > static_cast<size_t>(NAME_CHARS)) { // listed, never read
        if (regular_status(directory_fd, name, st)) {
            f.regular = true;
            f.size = st.st_size;
        }
        return;
    }
    int fd = -1;
    int position = -1;
    if (cache.count() == 0) {
        // No cache: every file is read, and the open gives its status.
        fd = open_maildrop_file_at(directory_fd, name, O_RDONLY | O_NONBLOCK, &st);
        if (fd < 0) { // gone or no regular file: not listed; a regular one unread: skipped
            if (regular_status(directory_fd, name, st)) {
                f.regular = true;
                f.size = st.st_size;
            }
            return;
        }
    } else {
        if (!regular_status(directory_fd, name, st))
            return;
        position = cache.match(name, clamp_size(st.st_size));
    }
    f.regular = true;
    f.size = st.st_size;
    if (position >= 0 && plain) {
        f.slot.cached = position;
        return;
    }
    uint16_t dos_date, dos_time;
    ff_dos_words(st.st_mtim.tv_sec, &dos_date, &dos_time);
    start_entry(f.slot.entry, name, st.st_size, dos_date, dos_time, position >= 0);
    if (fd < 0)
        fd = open_maildrop_file_at(directory_fd, name, O_RDONLY | O_NONBLOCK);
    read_headers_of(rules, directory_fd, fd, f.slot);
}

// Byte order of the names, as the directory search sorts them; the first eight bytes as one
// number decide most comparisons.
std::vector<SurveyedFile *> in_name_order(SurveyedFiles &files) {
    struct Key {
        uint64_t head;
        SurveyedFile *file;
    };
    std::vector<Key> keys;
    keys.reserve(files.size());
    for (size_t k = 0; k < files.size(); k++) {
        SurveyedFile &f = files[k];
        uint64_t head = 0;
        for (size_t i = 0; i < 8; i++)
            head = head << 8 | (i < f.name.size() ? static_cast<unsigned char>(f.name[i]) : 0u);
        keys.push_back({head, &f});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        return a.head != b.head ? a.head < b.head : a.file->name < b.file->name;
    });
    std::vector<SurveyedFile *> order;
    order.reserve(keys.size());
    for (const Key &k : keys)
        order.push_back(k.file);
    return order;
}

// The Event Daemon's say on one file, in name order, on the session thread. Reads only the
// name and, once the helpers are done (`surveyed`), what they found.
void decide_file(PopSession &s, bool surveyed, SurveyedFile &f) {
    if (f.name.size() > static_cast<size_t>(NAME_CHARS) || (surveyed && !f.regular) ||
        (!surveyed && !f.typed_regular)) {
        f.dropped = true;
        return;
    }
    // What the helper found in the cache (nothing before it ran, or without a cache): a
    // plain scan takes the cached entry and raises no event, as the search's scan raises none;
    // otherwise the helper's entry lacks MSG_NEW when the cache has the file.
    if (surveyed && f.slot.cached >= 0)
        return;
    const bool cached = surveyed && f.slot.entry.file_name[0] && !(f.slot.entry.flags & MSG_NEW);
    ScanSlot probe;
    start_entry(probe.entry, f.name.c_str(), 0, 0, 0, cached);
    if (!ask_about_file(s, probe)) {
        f.dropped = true;
        return;
    }
    if (std::strcmp(probe.entry.file_name, f.name.c_str()) != 0)
        f.replaced = std::make_unique<ScanSlot>(std::move(probe));
}

// The scan of the files of one listing. Each file is planned in directory order on this
// thread; the headers of those not taken from the cache are read by helpers meanwhile, 32
// files at a time (with an extension loaded, on this thread right after the file's event);
// finish() appends the entries in directory order and, when asked, tells what the cache gave
// for each listed file.
class FileScan {
  public:
    FileScan(PopSession &s, const HeldCache &cache, bool plain)
        : s_(s), cache_(cache), plain_(plain), rules_(s), helpers_(read_on_helpers()), queue_(UNITS_PER_HELPER) {}

    // Listed file `listed`, as the directory search (or a fresh look at it) reports it.
    void add_found(const FindRecord &found, size_t listed) {
        ScanSlot slot;
        slot.listed = listed;
        if (!plan_file(s_, found, cache_, plain_, slot))
            return;
        slots_.push_back(std::move(slot));
        if (slots_.back().cached >= 0) {
            cache_hits_++;
            return;
        }
        if (directory_.fd < 0)
            directory_.fd = ::open(rules_.mail_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (!helpers_) {
            if (directory_.fd >= 0)
                read_headers(rules_, directory_.fd, slots_.back());
            return;
        }
        unit_.push_back(&slots_.back());
        if (unit_.size() == READS_PER_UNIT)
            hand_out();
    }
    // Listed files [first, first + files), whose entries (taken from the cache as it stands)
    // the memo kept in `kept`.
    void add_kept(size_t first, size_t files) {
        if (!slots_.empty() && slots_.back().kept_files && slots_.back().listed + slots_.back().kept_files == first) {
            slots_.back().kept_files += files;
            return;
        }
        ScanSlot slot;
        slot.listed = first;
        slot.kept_files = files;
        slots_.push_back(std::move(slot));
    }
    // The usual files ("*.CNM") of the maildrop read in one pass while the helpers stat and
    // read them (see above); only while no extension hears the events. `listing` receives
    // every listed name and size.
    void survey(Listing *listing) { survey(nullptr, listing); }
    // The same for the files of a listing the memo holds (in its order, each file keeping its
    // place in it), instead of the directory's.
    void survey_listed(const Listing &names) { survey(&names, nullptr); }
    // Whether survey may run: the headers are read on helpers.
    bool surveys() const { return helpers_; }
    // Files found in the cache by add_found.
    size_t cache_hits() const { return cache_hits_; }
    // Appends every entry to all_messages, the kept ones from `kept`. With `taken`, records
    // what the cache gave for each of the `listed` files.
    void finish(const TakenFiles *kept, TakenFiles *taken, size_t listed) {
        hand_out();
        queue_.finish();
        std::vector<MessageEntry> *entries = nullptr;
        if (taken) {
            auto fresh = std::make_shared<std::vector<MessageEntry>>();
            fresh->reserve(kept && kept->entries ? kept->entries->size() + 16 : 16);
            entries = fresh.get();
            taken->entries = std::move(fresh);
            taken->first.assign(listed, 0);
            taken->counts.assign(listed, -1);
            taken->untaken = listed;
        }
        BaseList &all = s_.all_messages;
        auto record = [&](size_t file, int before) {
            if (!taken || file >= listed)
                return;
            taken->first[file] = static_cast<int32_t>(entries->size());
            for (int i = before; i < list_count(&all); i++)
                entries->push_back(*static_cast<const MessageEntry *>(list_item(&all, i)));
            taken->counts[file] = list_count(&all) - before;
            taken->untaken--;
        };
        for (const ScanSlot &slot : slots_) {
            if (slot.kept_files) {
                for (size_t file = slot.listed; file < slot.listed + slot.kept_files; file++) {
                    int before = list_count(&all);
                    const MessageEntry *e = kept->entries->data() + kept->first[file];
                    for (int32_t i = 0; i < kept->counts[file]; i++)
                        add_list_item_a(&all, &e[i]);
                    record(file, before);
                }
            } else if (slot.cached >= 0) {
                int before = list_count(&all);
                cache_.take(slot.cached, all);
                record(slot.listed, before);
            } else if (slot.read_ok) {
                add_list_item_a(&all, &slot.entry);
                for (const MessageEntry &a : slot.attached)
                    add_list_item_a(&all, &a);
            }
        }
    }

  private:
    void survey(const Listing *names, Listing *listing);
    void hand_out() {
        if (directory_.fd >= 0 && !unit_.empty())
            queue_.add([&rules = rules_, fd = directory_.fd, files = std::move(unit_)] {
                int at = WorkQueue::own_descriptors() ? helper_directory(rules.mail_directory.c_str()) : fd;
                for (ScanSlot *slot : files)
                    read_headers(rules, at, *slot);
            });
        unit_.clear();
    }

    PopSession &s_;
    const HeldCache &cache_;
    const bool plain_;
    size_t cache_hits_ = 0;
    // Declared before the queue, so that they outlive its helpers whatever happens.
    std::deque<ScanSlot> slots_; // helpers hold pointers to slots: a deque never moves them
    struct Directory {
        int fd = -1;
        ~Directory() {
            if (fd >= 0)
                ::close(fd);
        }
    } directory_;
    std::vector<ScanSlot *> unit_;
    const HeaderRules rules_;
    const bool helpers_;
    WorkQueue queue_;
};

void FileScan::survey(const Listing *names, Listing *listing) {
    SurveyedFiles files;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(rules_.mail_directory.c_str()), ::closedir);
    if (!dir)
        return;
    const int fd = ::dirfd(dir.get());
    std::vector<SurveyedFile *> unit;
    bool all_typed = true;
    std::vector<SurveyedFile *> order;
    {
        WorkQueue queue(UNITS_PER_HELPER);
        auto hand_out = [&] {
            if (!unit.empty())
                queue.add([this, fd, batch = std::move(unit)] {
                    int at = WorkQueue::own_descriptors() ? helper_directory(rules_.mail_directory.c_str()) : fd;
                    for (SurveyedFile *f : batch)
                        survey_file(rules_, at, cache_, plain_, *f);
                });
            unit.clear();
        };
        for (size_t i = 0; names && i < names->size(); i++) {
            unit.push_back(&files.add((*names)[i].name.c_str(), true)); // listed as a regular file
            if (unit.size() == SURVEYS_PER_UNIT)
                hand_out();
        }
        while (struct dirent *d = names ? nullptr : ::readdir(dir.get())) {
            if (std::strlen(d->d_name) >= BASE_PATH_MAX || !matchstr2("*.CNM", d->d_name))
                continue;
            if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN)
                continue; // a link, a directory, a device: the search lists regular files only
            all_typed = all_typed && d->d_type == DT_REG;
            unit.push_back(&files.add(d->d_name, d->d_type == DT_REG));
            if (unit.size() == SURVEYS_PER_UNIT)
                hand_out();
        }
        hand_out();
        if (names)
            for (size_t k = 0; k < files.size(); k++)
                order.push_back(&files[k]);
        else
            order = in_name_order(files);
        // Without a cache, and with every entry's type known, the answers need nothing the
        // helpers find: they are asked for while the helpers read.
        const bool early = cache_.count() == 0 && all_typed;
        if (early)
            for (SurveyedFile *f : order)
                decide_file(s_, false, *f);
        queue.finish();
        if (!early)
            for (SurveyedFile *f : order)
                decide_file(s_, true, *f);
    }
    size_t listed = 0;
    for (SurveyedFile *f : order) {
        if (names && !f->regular)
            listed++; // gone since it was listed: its place stays
        if (!f->regular)
            continue; // not listed by the search either
        const size_t place = listed++;
        if (listing)
            listing->push_back({std::move(f->name), f->size});
        if (f->dropped)
            continue;
        if (f->replaced) {
            read_headers(rules_, fd, *f->replaced);
            f->replaced->listed = place;
            slots_.push_back(std::move(*f->replaced));
            continue;
        }
        f->slot.listed = place;
        if (f->slot.cached >= 0)
            cache_hits_++;
        slots_.push_back(std::move(f->slot));
    }
}

// The directory search; `listing` (when given) receives every listed name and size.
void scan_directory(FileScan &scan, const char *pattern, Listing *listing) {
    FindRecord found{};
    size_t listed = 0;
    for (int more = ff_findfirst(pattern, &found, 0); more == 0; more = ff_findnext(&found), listed++) {
        if (listing)
            listing->push_back({found.name, found.size});
        scan.add_found(found, listed);
    }
    ff_endfind(&found);
}

// The memo's listing: the files the memo kept entries for take them; every other file is
// looked at again (its times are not kept) and scanned as the directory search would.
void scan_listing(FileScan &scan, const std::string &directory, const Listing &listing, const TakenFiles *kept) {
    for (size_t i = 0; i < listing.size(); i++) {
        if (kept && kept->counts[i] >= 0) {
            scan.add_kept(i, 1);
            continue;
        }
        FindRecord found{};
        std::string path = directory + "/" + listing[i].name;
        if (ff_findone(path.c_str(), &found) == 0)
            scan.add_found(found, i);
    }
}

bool visible(const PopSession &s, const MessageEntry &e, uint32_t since) {
    uint32_t sel = s.event_block.selector_flags;
    uint32_t profile = s.event_block.profile_flags;
    if ((sel & SEL_URGENT) && !(e.vz_flags & VZF_URGENT))
        return false;
    if ((sel & SEL_NEW) && !(e.flags & MSG_NEW))
        return false;
    if ((sel & SEL_UNREAD) && (e.vz_flags & VZF_READ))
        return false;
    if (!(profile & PROFILE_SHOW_READ) && (e.flags & MSG_READ))
        return false;
    if ((sel & SEL_FROM) && !(e.flags & MSG_FROM_MATCH))
        return false;
    if ((sel & SEL_SUBJECT) && !(e.flags & MSG_SUBJECT_MATCH))
        return false;
    if ((sel & SEL_OMIT) && (e.flags & MSG_OMIT_MATCH))
        return false;
    if ((sel & SEL_SHOW) && !(e.flags & MSG_SHOW_MATCH))
        return false;
    if ((sel & SEL_SINCE_DATE) && !(e.date_key > since))
        return false;
    if ((sel & SEL_SINCE_NUMBER) && !(e.date_key > s.event_block.selector_number))
        return false;
    return true;
}

// Builds `messages` and the totals from all_messages. False when the list cannot be set up.
bool build_visible(PopSession &s) {
    int64_t bytes = 0;
    int count = 0;
    if ((s.profile_flags() & PROFILE_SHOW_READ) && s.selector_flags() == 0) {
        s.messages = &s.all_messages;
        for (int i = 0; i < list_count(&s.all_messages); i++)
            bytes += static_cast<const MessageEntry *>(list_item(&s.all_messages, i))->size;
        count = list_count(&s.all_messages);
    } else {
        s.messages = nullptr;
        s.message_count() = 0;
        s.message_bytes() = 0;
        if (!setup_list(&s.owned_messages, sizeof(MessageEntry), 0))
            return false;
        uint32_t since = maildrop_detail::since_key(s.since_date);
        for (int i = 0; i < list_count(&s.all_messages); i++) {
            auto *e = static_cast<MessageEntry *>(list_item(&s.all_messages, i));
            if (!visible(s, *e, since))
                continue;
            if (!add_list_item_a(&s.owned_messages, e)) {
                del_list(&s.owned_messages);
                return false;
            }
            count++;
            bytes += e->size;
        }
        s.messages = &s.owned_messages;
    }
    s.message_count() = count;
    s.message_bytes() = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    return true;
}

} // namespace

uint32_t maildrop_detail::since_key(const HostDate &d) {
    int64_t key = date_key_of(d.year, d.month, d.day, d.hour, d.minute, static_cast<int64_t>(d.zone) * 30);
    return static_cast<uint32_t>(static_cast<uint64_t>(key));
}

int maildrop_scan(PopSession &s) {
    char path[BASE_PATH_MAX];
    pth_make_path(path, sizeof path, "base:", "POP3.PRO");
    (void)read_profile(path, s.profile_flags());

    if (s.mail_directory()[0] == '\0') {
        if (!host().GetUserMailDirectory ||
            host().GetUserMailDirectory(s.mail_directory(), s.username(), 0) < 1) {
            s.mail_directory()[0] = '\0';
            return 0;
        }
        s.mail_directory()[sizeof s.event_block.mail_directory - 1] = '\0';
    }
    const char *directory = s.mail_directory();
    // A scan that failed earlier may have left entries behind: start from an empty list.
    if (s.messages && s.messages != &s.all_messages)
        del_list(s.messages);
    s.messages = nullptr;
    if (!s.all_messages.prepared)
        setup_list(&s.all_messages, sizeof(MessageEntry), 1);
    else
        del_list(&s.all_messages);

    if (join_path(path, sizeof path, directory, "POP3.PRO"))
        (void)read_session_profile(s, path, s.profile_flags());

    std::snprintf(s.line, sizeof s.line, "%s/*.CNM", directory);
    daemon_event(s, CPEVT_SCAN, 0);
    char pattern[sizeof s.event_block.response + BASE_PATH_MAX];
    const bool usual_pattern = s.response()[0] == '\0';
    if (s.response()[0])
        std::snprintf(pattern, sizeof pattern, "%.1023s", s.response());
    else
        std::snprintf(pattern, sizeof pattern, "%.*s", BASE_PATH_MAX + 8, s.line);

    bool plain = (s.selector_flags() & SEL_NEEDS_HEADERS) == 0;
    // A plain scan of the usual files needs no directory search when the memo holds the
    // listing, no cache parse when the cache file is the one the memo holds, and neither
    // lookups nor header reads for the files whose entries the memo kept.
    DirectoryStamp stamp, cache_stamp;
    bool stamped = plain && s.response()[0] == '\0' && stamp_directory(directory, stamp);
    bool cache_stamped = stamped && cache_file_path(path, sizeof path, directory) &&
                         stamp_file(path, cache_stamp);
    Memorised held = stamped ? memo_find(directory, stamp) : Memorised{};
    if (held.listing && !held.watched && !listing_current(directory, *held.listing))
        held = Memorised{}; // a file changed size in place: search the directory again
    const TakenFiles *taken = held.listing && held.taken && cache_stamped && held.taken->cache == cache_stamp
                                  ? held.taken.get()
                                  : nullptr;
    if (taken && taken->untaken == 0) {
        for (size_t i = 0; i < taken->counts.size(); i++) {
            const MessageEntry *e = taken->entries->data() + taken->first[i];
            for (int32_t k = 0; k < taken->counts[i]; k++)
                if (!add_list_item_a(&s.all_messages, &e[k])) {
                    del_list(&s.all_messages);
                    return 0;
                }
        }
        return build_visible(s) ? 1 : 0;
    }

    std::shared_ptr<const HeldCache> cache;
    if (held.cache && cache_stamped && held.cache->stamp == cache_stamp) {
        cache = held.cache;
    } else {
        BaseList read{};
        cache_read(directory, read);
        cache = std::make_shared<const HeldCache>(cache_stamp, read);
    }
    std::shared_ptr<const HeldCache> keep = cache_stamped ? cache : nullptr;
    FileScan scan(s, *cache, plain);
    if (held.listing) {
        if (!taken && scan.surveys())
            scan.survey_listed(*held.listing); // nothing kept: every file is looked at anyway
        else
            scan_listing(scan, directory, *held.listing, taken);
        if (taken && scan.cache_hits() == 0) {
            // What the memo kept still says all the cache gives: the other files are not in it.
            scan.finish(taken, nullptr, 0);
            memo_store_taken(directory, held.version, held.taken, keep);
        } else {
            auto found = std::make_shared<TakenFiles>();
            found->cache = cache_stamp;
            scan.finish(taken, found.get(), held.listing->size());
            memo_store_taken(directory, held.version, cache_stamped ? found : nullptr, keep);
        }
    } else {
        WatchToken watch = stamped ? memo_watch(directory) : WatchToken{}; // before the listing
        timespec started{};
        ::clock_gettime(CLOCK_REALTIME, &started);
        Listing listing;
        if (scan.surveys() && usual_pattern)
            scan.survey(stamped ? &listing : nullptr);
        else
            scan_directory(scan, pattern, stamped ? &listing : nullptr);
        auto found = stamped && cache_stamped ? std::make_shared<TakenFiles>() : nullptr;
        if (found)
            found->cache = cache_stamp;
        scan.finish(nullptr, found.get(), listing.size());
        DirectoryStamp after;
        if (stamped && (watch.wd >= 0 || (stamp_directory(directory, after) && after == stamp)))
            memo_store(directory, stamp, started, std::move(listing), watch, found, keep);
        else
            memo_release(watch);
    }

    return build_visible(s) ? 1 : 0;
}

} // namespace cp
