/* The maildrop cache CORVANEP.CAC: reading it into a list, writing it anew (under a
 * temporary name, then put in place by the utility library), and looking messages up in it.
 * Security: the cache lies in the maildrop and is parsed as untrusted text: malformed lines
 * are skipped and entries whose names are not single file names of the maildrop are dropped.
 */
#include <cctype>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"
#include "module/module_state.h"
#include "platform/baselib_files.h"

namespace cp {
namespace {

using namespace maildrop_detail;

constexpr const char *CACHE_NAME = "CORVANEP.CAC";
constexpr int CACHE_VERSION = 3;

// Names compare without regard to ASCII case (the scan's names are ASCII 8.3 names).
std::string folded(const char *name) {
    std::string key(name);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return key;
}

// The next comma-separated field of `line` (quotes undone by get_token_2). False when no
// field remains.
bool next_field(const char *line, int &pos, char *field, int size) {
    if (pos < 0)
        return false;
    int next = get_token_2(line, ",", "", field, size, pos, 0);
    if (next <= 0) {
        pos = -1;
        return false;
    }
    pos = next;
    return true;
}

bool next_number(const char *line, int &pos, int64_t &value) {
    // The usual field, as this file writes it: digits up to the comma or the line's end.
    // Read in place; anything else goes through the tokeniser.
    if (pos >= 0) {
        const char *p = line + pos;
        const char *q = p + (*p == '-');
        const char *digits = q;
        while (*q >= '0' && *q <= '9' && q - digits < 18)
            q++;
        if (q > digits && (*q == ',' || *q == '\0')) {
            value = read_decimal(p);
            pos = *q == ',' ? static_cast<int>(q - line) + 1 : -1;
            return true;
        }
    }
    char field[128];
    if (!next_field(line, pos, field, sizeof field))
        return false;
    value = read_decimal(field);
    return true;
}

// One "1,..." line into `entry`; false when a field is missing.
bool parse_entry(const char *line, int pos, MessageEntry &entry) {
    int64_t size, uid, flags, vz, date;
    if (!next_field(line, pos, entry.file_name, sizeof entry.file_name) ||
        !next_field(line, pos, entry.parent_name, sizeof entry.parent_name) || !next_number(line, pos, size) ||
        !next_number(line, pos, uid) || !next_number(line, pos, flags) || !next_number(line, pos, vz) ||
        !next_number(line, pos, date))
        return false;
    entry.size = static_cast<int32_t>(static_cast<uint32_t>(size));
    entry.uid_key = static_cast<uint32_t>(uid);
    entry.flags = static_cast<uint32_t>(flags);
    entry.scan_flags = entry.flags;
    entry.vz_flags = static_cast<uint32_t>(vz);
    entry.date_key = static_cast<uint32_t>(date);
    return true;
}

// Names from this file name files of the maildrop only. Any name the scan can list is taken
// back (a backslash included), or its message would be new every time.
bool usable_names(const MessageEntry &entry) {
    return maildrop_file_name(entry.file_name) && (!entry.parent_name[0] || maildrop_file_name(entry.parent_name));
}

// True when quote_string writes `name` as it stands between its two quotes, so that the
// reader gives it back unchanged (printable ASCII without blank, quote, backslash or comma).
bool quoted_as_it_stands(const char *name) {
    for (const char *p = name; *p; ++p) {
        auto u = static_cast<unsigned char>(*p);
        if (u <= 0x20 || u >= 0x7F || *p == '"' || *p == '\\' || *p == ',')
            return false;
    }
    return true;
}

} // namespace

bool cache_file_path(char *path, size_t size, const char *mail_directory) {
    return join_path(path, size, mail_directory, CACHE_NAME);
}

int cache_read(const char *mail_directory, BaseList &list) {
    setup_list(&list, sizeof(MessageEntry), 1);
    char path[BASE_PATH_MAX];
    if (!cache_file_path(path, sizeof path, mail_directory))
        return 0;
    LineReader reader(LineReader::open_read(path), true, 32768);
    if (!reader.valid())
        return 0;
    char line[1024];
    int length;
    while ((length = reader.next_line(line, sizeof line)) >= 0) {
        if (length == 0 || line[0] == '#')
            continue;
        char field[128];
        int pos = 0;
        if (!next_field(line, pos, field, sizeof field))
            continue;
        int64_t type = read_decimal(field);
        if (type == 0) {
            if (!next_field(line, pos, field, sizeof field))
                continue;
            if (read_decimal(field) != CACHE_VERSION) {
                del_list(&list);
                return 0;
            }
        } else if (type == 1) {
            MessageEntry entry{};
            if (!parse_entry(line, pos, entry) || !usable_names(entry))
                continue;
            if (!add_list_item_a(&list, &entry)) {
                del_list(&list);
                return 0;
            }
        }
    }
    return 1;
}

namespace {

// True when the file at `path` holds a first line and then exactly `rows`; `status` gets the
// status of the file that was read, st_ino 0 unless its first line is a comment the reader
// skips.
bool same_rows(const char *path, const std::string &rows, struct stat &status) {
    status = {};
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool same = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= rows.size() + 256) {
        std::string text(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        size_t first = text.find('\n');
        same = got == text.size() && first != std::string::npos &&
               text.compare(first, std::string::npos, rows) == 0;
        if (same && text[0] == '#' && first < 1000)
            status = st;
    }
    ::close(fd);
    return same;
}

// The entry cache_read makes of `row` (one line as cache_write writes it), into `rows`
// unless the reader would skip it.
void add_as_read(const MessageEntry &e, const char *row, int length, std::vector<MessageEntry> &rows) {
    MessageEntry entry{};
    if (quoted_as_it_stands(e.file_name) && quoted_as_it_stands(e.parent_name)) {
        std::memcpy(entry.file_name, e.file_name, std::strlen(e.file_name));
        std::memcpy(entry.parent_name, e.parent_name, std::strlen(e.parent_name));
        entry.size = e.size;
        entry.uid_key = e.uid_key;
        entry.flags = e.flags & 0xFFFF;
        entry.scan_flags = entry.flags;
        entry.vz_flags = e.vz_flags;
        entry.date_key = e.date_key;
    } else {
        char line[256];
        std::snprintf(line, sizeof line, "%.*s", length - 1, row); // without its line end
        if (!parse_entry(line, 2, entry))
            return;
    }
    if (usable_names(entry))
        rows.push_back(entry);
}

// The first 19 characters of a name field (the record's arrays hold 20 bytes).
void copy_name(char (&out)[20], const char (&name)[20]) {
    const size_t length = ::strnlen(name, sizeof out - 1);
    std::memcpy(out, name, length);
    out[length] = '\0';
}

// The name as quote_string writes it; a name it would copy as it stands is copied here.
void append_quoted(std::string &out, const char *name) {
    if (!*name)
        return; // an empty field
    if (quoted_as_it_stands(name)) {
        out += '"';
        out += name;
        out += '"';
        return;
    }
    char quoted[80]; // 19 characters, each up to 4 when quoted ("\xHH"), and the quotes
    quote_string(name, quoted, sizeof quoted);
    out += quoted;
}

// ",<decimal>" as printf's %d / %u writes it.
template <typename Number> void append_number(std::string &out, Number value) {
    char text[16];
    text[0] = ',';
    auto end = std::to_chars(text + 1, text + sizeof text, value).ptr;
    out.append(text, static_cast<size_t>(end - text));
}

} // namespace

int cache_write(const char *mail_directory, const BaseList &all_messages, CacheWritten *written) {
    if (written) {
        written->known = false;
        written->status = {};
        written->rows.clear();
    }
    char path[BASE_PATH_MAX];
    if (!cache_file_path(path, sizeof path, mail_directory))
        return 0;
    if (list_count(&all_messages) == 0) {
        ::unlink(path);
        return 1;
    }
    std::string rows;
    rows.reserve(16 + static_cast<size_t>(list_count(&all_messages)) * 64);
    rows += "\n\n0,3,0\n"; // ends the "generated" line, then the blank line and the version
    if (written)
        written->rows.reserve(static_cast<size_t>(list_count(&all_messages)));
    for (int i = 0; i < list_count(&all_messages); i++) {
        auto *e = static_cast<const MessageEntry *>(list_item(&all_messages, i));
        if (e->flags & MSG_DELETED)
            continue;
        // 19 characters, each up to 4 when quoted ("\xHH"), and the quotes.
        MessageEntry cut = *e;
        copy_name(cut.file_name, e->file_name);
        copy_name(cut.parent_name, e->parent_name);
        // "1,%s,%s,%d,%d,%d,%u,%u\n": the quoted names, size, uid_key (signed), the low 16
        // flag bits, vz_flags, date_key; formatted in place (a large cache has 100,000 rows).
        const size_t start = rows.size();
        rows += "1,";
        append_quoted(rows, cut.file_name);
        rows += ',';
        append_quoted(rows, cut.parent_name);
        append_number(rows, e->size);
        append_number(rows, static_cast<int32_t>(e->uid_key));
        append_number(rows, static_cast<int32_t>(e->flags & 0xFFFF));
        append_number(rows, e->vz_flags);
        append_number(rows, e->date_key);
        rows += '\n';
        if (written)
            add_as_read(cut, rows.data() + start, static_cast<int>(rows.size() - start), written->rows);
    }
    // A cache that already says this (after its "generated" line) stays as it is: an
    // unchanged maildrop keeps its directory unchanged, and QUIT writes nothing.
    struct stat in_place;
    if (same_rows(path, rows, in_place)) {
        if (written && in_place.st_ino) {
            written->status = in_place;
            written->known = true;
        }
        return 1;
    }

    // The new text goes to a name of its own ("CORVANEP.<hex>.C$$"), then replaces the old
    // cache under the suite's durability rule, so that a crash leaves the old cache or the
    // whole new one.
    base::Replacement replacement(path, "CORVANEP.", ".C$$", 0600);
    if (!replacement.open())
        return 0;

    std::string text; // the "generated" line; the rows follow as they are
    char date[128] = "";
    if (host().MakeDateHeader)
        host().MakeDateHeader(date, sizeof date);
    date[sizeof date - 1] = '\0';
    text += "# CorvaneP maildrop cache, generated ";
    text += std::strlen(date) >= 6 ? date + 6 : "";
    if (!base::write_all(replacement.fd(), text) || !base::write_all(replacement.fd(), rows))
        return 0;
    struct stat ours;
    bool stated = ::fstat(replacement.fd(), &ours) == 0;
    if (!replacement.commit(FILE_DURABLE))
        return 0;
    // The file in place is the one written while it is the same file with the same size and
    // modification time.
    if (written && stated && ::stat(path, &in_place) == 0 && in_place.st_dev == ours.st_dev &&
        in_place.st_ino == ours.st_ino && in_place.st_size == ours.st_size &&
        in_place.st_mtim.tv_sec == ours.st_mtim.tv_sec && in_place.st_mtim.tv_nsec == ours.st_mtim.tv_nsec) {
        written->status = in_place;
        written->known = true;
    }
    return 1;
}

void CacheIndex::build(const BaseList &cache) {
    messages.clear();
    attached.clear();
    messages.reserve(static_cast<size_t>(list_count(&cache)));
    for (int i = 0; i < list_count(&cache); i++) {
        auto *e = static_cast<const MessageEntry *>(list_item(&cache, i));
        if (e->flags & MSG_ATTACHED_FILE)
            attached[folded(e->parent_name)].push_back(i);
        else
            messages[folded(e->file_name)].push_back(i);
    }
}

int cache_match(const char *name, int32_t size, const BaseList &cache, const CacheIndex &index) {
    if (index.messages.empty())
        return -1; // no cache: nothing to fold the name for
    auto it = index.messages.find(folded(name));
    if (it == index.messages.end())
        return -1;
    for (int i : it->second)
        if (static_cast<const MessageEntry *>(list_item(&cache, i))->size == size)
            return i;
    return -1;
}

void cache_take(int position, const BaseList &cache, const CacheIndex &index, BaseList &all_messages) {
    auto &found = *static_cast<const MessageEntry *>(list_item(&cache, position));
    add_list_item_a(&all_messages, &found);
    if (!(found.flags & MSG_HAS_ATTACHMENTS))
        return;
    auto children = index.attached.find(folded(found.file_name));
    if (children != index.attached.end())
        for (int i : children->second)
            add_list_item_a(&all_messages, list_item(&cache, i));
}

int cache_lookup(const char *name, int32_t size, const BaseList &cache, const CacheIndex &index,
                 BaseList &all_messages, int add) {
    int position = cache_match(name, size, cache, index);
    if (position < 0)
        return 0;
    if (add)
        cache_take(position, cache, index, all_messages);
    return 1;
}

int cache_lookup(const char *name, int32_t size, const BaseList &cache, BaseList &all_messages, int add) {
    CacheIndex index;
    index.build(cache);
    return cache_lookup(name, size, cache, index, all_messages, add);
}

} // namespace cp
