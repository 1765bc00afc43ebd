/* POP3.PRO profile files: applying their "Keyword : Y/N" lines to profile flags, with each
 * line first shown to a line offer when one is given (a session's Event Daemon), the two
 * five-line written forms, and rewriting a file in one of those forms while keeping the
 * administrator's comments and other lines where they are. A file read without an offer (the
 * global profile, at every login) is kept in memory while stat says it is unchanged.
 *
 * Security: any bytes parse; lines are read in pieces of at most 1023 characters (or into the
 * offer's buffer), and the text an offer gives is applied as it bounds it.
 */
#include "config/profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <cstring>
#include <string_view>
#include <strings.h>
#include <vector>

#include "config/config_file.h"
#include "config/line_merge.h"
#include "platform/profile_rule.h"
#include "config/save_baseline.h"
#include "config/settings.h"

namespace cp {
namespace {

constexpr int PROFILE_LINE_CHARS = 1023;
// The keywords as the reader compares them (platform/profile_rule.h has the rule of a line).
constexpr const auto &kKeywords = kProfileLineKeywords;
static_assert(kKeywords[0].flag == PROFILE_MARK_READ && kKeywords[1].flag == PROFILE_SHOW_READ &&
              kKeywords[2].flag == PROFILE_SHOW_STATUS && kKeywords[3].flag == PROFILE_NO_DELETE &&
              kKeywords[4].flag == PROFILE_DELETE_IS_FINAL);

// The keyword (an index of kKeywords) that a line sets, or -1 for a line the reader skips.
int setting_keyword(std::string_view line) { return profile_line_keyword(line); }

// Applies one line (line end possibly included) to the flags.
void apply_profile_line(std::string_view line, uint32_t &flags) { flags = profile_line_apply(line, flags); }

// The lines of `text` as fgets hands them over in pieces of at most PROFILE_LINE_CHARS
// characters, each cut at a NUL byte as the reader sees it, applied to the flags.
void apply_profile_text(std::string_view text, uint32_t &flags) {
    while (!text.empty()) {
        size_t n = std::min(text.size(), static_cast<size_t>(PROFILE_LINE_CHARS));
        if (size_t end = text.substr(0, n).find('\n'); end != std::string_view::npos)
            n = end + 1;
        std::string_view piece = text.substr(0, n);
        apply_profile_line(piece.substr(0, std::min(piece.size(), piece.find('\0'))), flags);
        text.remove_prefix(n);
    }
}

// The text of the last profile file read without an offer (the global POP3.PRO, which every
// login reads), kept with what stat said of the file. It stands for the file while stat says
// the same, provided the file had been unchanged for QUIET_SECONDS when it was read: a
// rewrite within the file system's timestamp tick, with the same size, would not show in
// stat, but a file that has been quiet that long is not in the middle of such a rewrite.
constexpr int QUIET_SECONDS = 2;
std::atomic<int> g_quiet_seconds{QUIET_SECONDS};

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp &o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

struct ProfileMemo {
    std::mutex mutex;
    std::string path;
    FileStamp stamp;
    std::shared_ptr<const std::string> text; // null: nothing kept
};

ProfileMemo &profile_memo() {
    static ProfileMemo memo;
    return memo;
}

bool stamp_of(const char *path, FileStamp &out) {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

bool quiet_since(const FileStamp &stamp) {
    const time_t now = std::time(nullptr);
    const time_t last = std::max(stamp.modified.tv_sec, stamp.changed.tv_sec);
    return now - last >= g_quiet_seconds.load();
}

} // namespace

int read_profile(const char *file_name, uint32_t &flags, const ProfileLineOffer *offer) {
    if (file_name && !offer) {
        ProfileMemo &memo = profile_memo();
        FileStamp stamp;
        const bool stamped = stamp_of(file_name, stamp);
        std::shared_ptr<const std::string> kept;
        if (stamped) {
            std::lock_guard lock(memo.mutex);
            if (memo.text && memo.path == file_name && memo.stamp == stamp)
                kept = memo.text;
        }
        if (!kept) {
            auto text = std::make_shared<std::string>();
            if (!config_read_file(file_name, *text))
                return 0;
            kept = text;
            if (stamped && quiet_since(stamp)) {
                std::lock_guard lock(memo.mutex);
                memo.path = file_name;
                memo.stamp = stamp;
                memo.text = kept;
            }
        }
        apply_profile_text(*kept, flags);
        return 1;
    }
    FILE *file = file_name ? std::fopen(file_name, "r") : nullptr;
    if (!file)
        return 0;
    while (std::fgets(offer->buffer, static_cast<int>(offer->size), file)) {
        std::string_view text;
        if (offer->offer(offer->context, text))
            apply_profile_line(text, flags);
    }
    std::fclose(file);
    return 1;
}

void set_profile_quiet_seconds(int seconds) { g_quiet_seconds = seconds; }

namespace {

// The written forms, in the order of kKeywords (which is also the order of the five lines).
constexpr const char *kSaverForms[5] = {"Mark read: %c\n", "Show read: %c\n", "Show status : %c\n",
                                        "No delete : %c\n", "Delete is final : %c\n"};
constexpr const char *kPageForms[5] = {"Mark read : %c\n", "Show read : %c\n", "Show status : %c\n",
                                       "No delete : %c\n", "Delete is final : %c\n"};

// One written line, "Mark read: Y", without its line end.
std::string form_line(const char *form, uint32_t flags, int keyword) {
    char line[64];
    std::snprintf(line, sizeof line, form, (flags & kKeywords[keyword].flag) ? 'Y' : 'N');
    std::string text = line;
    text.pop_back();
    return text;
}

bool write_five(FILE *file, uint32_t flags, const char *const formats[5]) {
    for (int i = 0; i < 5; ++i)
        if (std::fprintf(file, formats[i], (flags & kKeywords[i].flag) ? 'Y' : 'N') < 0)
            return false;
    return !std::ferror(file);
}

} // namespace

bool write_profile_saver_form(FILE *file, uint32_t flags) { return write_five(file, flags, kSaverForms); }

bool write_profile_page_form(FILE *file, uint32_t flags) { return write_five(file, flags, kPageForms); }

std::string profile_text_over(std::string_view current, uint32_t flags, bool page_form, uint32_t owned) {
    const char *const *forms = page_form ? kPageForms : kSaverForms;
    std::vector<OwnedLine> lines;
    for (int i = 0; i < 5; ++i)
        if (owned & kKeywords[i].flag)
            lines.push_back({std::to_string(i), form_line(forms[i], flags, i)});
    const auto key_of = [](std::string_view line) {
        int keyword = setting_keyword(line);
        return keyword < 0 ? std::string() : std::to_string(keyword);
    };
    return lines_over(current, key_of, lines);
}

KeyValues profile_file_values(std::string_view text) {
    KeyValues values;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const int keyword = setting_keyword(line);
        if (keyword < 0)
            continue;
        uint32_t flags = 0;
        apply_profile_line(line, flags);
        values[std::to_string(keyword)] = (flags & kKeywords[keyword].flag) ? "Y" : "N";
    }
    return values;
}

namespace {

KeyValues profile_server_values(uint32_t flags) {
    KeyValues values;
    for (int i = 0; i < 5; ++i)
        values[std::to_string(i)] = (flags & kKeywords[i].flag) ? "Y" : "N";
    return values;
}

const std::map<std::string, std::string> kProfileNames = {
    {"0", "Mark read"}, {"1", "Show read"}, {"2", "Show status"}, {"3", "No delete"}, {"4", "Delete is final"}};

} // namespace

void profile_baseline_take(const std::string &path, uint32_t flags) {
    std::string current;
    (void)config_read_file(path, current);
    profile_baseline() = {true, profile_file_values(current), profile_server_values(flags)};
}

void profile_baseline_resync(const std::string &path, uint32_t flags) {
    FileBaseline &baseline = profile_baseline();
    if (!baseline.taken)
        return;
    std::string current;
    (void)config_read_file(path, current);
    const KeyValues server = profile_server_values(flags);
    for (const auto &[key, value] : profile_file_values(current))
        if (server.at(key) == value)
            baseline.file[key] = baseline.server[key] = value;
}

bool replace_profile_file(const std::string &path, uint32_t flags, bool page_form) {
    std::string current;
    const bool existed = config_read_file(path, current);
    // A flag the server did not change since the file was read keeps the file's line as it is
    // now (save_baseline.h); a flag's change is a change of its value.
    const KeyValues server = profile_server_values(flags);
    const std::vector<KeyPlan> plan = plan_save(profile_baseline(), profile_file_values(current), server, {});
    uint32_t owned = 0;
    for (const KeyPlan &p : plan)
        if (p.fate == KeyFate::Written || p.fate == KeyFate::Overwritten)
            owned |= kKeywords[std::stoi(p.key)].flag;
    const std::string text = profile_text_over(current, flags, page_form, owned);
    if (!existed || text != current) {
        const bool written = config_replace_file(path, [&text](FILE *f) {
            return std::fwrite(text.data(), 1, text.size(), f) == text.size() && !std::ferror(f);
        });
        if (!written)
            return false;
    } // else: already says it all: left untouched
    profile_baseline() = {true, profile_file_values(text), server};
    print_save_outcome("POP3.PRO", plan, kProfileNames);
    return true;
}

} // namespace cp
