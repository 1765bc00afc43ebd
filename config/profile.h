/* POP3 profile files (POP3.PRO): reading them into profile flags, the two written forms, and
 * rewriting a file in a form with its comments kept.
 *
 * Security: any bytes parse; lines are bounded (1023 characters, or the size of the buffer a
 * line offer brings: 8191 for a session's).
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace cp {

// Someone who sees every line before it is applied (a session offers each to the Event
// Daemon): the line is read into `buffer` (`size` bytes, terminated), then `offer` sets `text`
// to what is applied (the line or a replacement) and returns true, or returns false to skip it.
struct ProfileLineOffer {
    char *buffer;
    size_t size;
    bool (*offer)(void *context, std::string_view &text);
    void *context;
};

// Applies the file's lines to `flags`, each through `offer` when one is given. 1 when read, 0
// when the file cannot be opened. Without an offer, the text of the last such file read may
// stand in for it: kept while stat shows the same file, size and times, and only when the file
// had been unchanged for 2 s when it was read (so that a same-size rewrite within one
// timestamp tick is never missed). Thread-safe.
int read_profile(const char *file_name, uint32_t &flags, const ProfileLineOffer *offer = nullptr);

// Test hook: the quiet time a file needs before its text is kept (2 s otherwise).
void set_profile_quiet_seconds(int seconds);

// The five-line forms: the settings saver's ("Mark read: %c") and the General page's
// ("Mark read : %c"). Return false when a write fails.
bool write_profile_saver_form(FILE *file, uint32_t flags);
bool write_profile_page_form(FILE *file, uint32_t flags);

// The text of a profile file `current` rewritten for `flags` in the saver's form (or the
// page's): each line that sets a keyword becomes that keyword's line in the form (a repeated
// one is left out), every other line (comments, blank lines, what the reader skips) stays
// where it is, with its line end; keywords no line named follow at the end, in the order of
// the five lines. An empty `current` gives exactly the five lines.
// Only the flags in `owned` are written; the lines of the others stay as they are.
[[nodiscard]] std::string profile_text_over(std::string_view current, uint32_t flags, bool page_form,
                                            uint32_t owned = 0x1F);
// Per keyword a file's text sets (keys "0" to "4", in the order of the five lines), "Y" or
// "N" as its last line reads.
[[nodiscard]] std::map<std::string, std::string> profile_file_values(std::string_view text);
// Takes POP3.PRO's save baseline (save_baseline.h): the file at `path` as it is now, and
// `flags` as the server's.
void profile_baseline_take(const std::string &path, uint32_t flags);
// For each flag the file at `path` sets to what `flags` holds, the baseline says that the file
// and the server agree.
void profile_baseline_resync(const std::string &path, uint32_t flags);
// Replaces the profile file at `path` by profile_text_over its current text (through
// config_replace_file: complete, then renamed), writing only the flags the server changed
// since the file was read or last written (save_baseline.h), and says on the console what it
// wrote and kept; a file that already holds that text is left untouched. False when it could
// not be written.
[[nodiscard]] bool replace_profile_file(const std::string &path, uint32_t flags, bool page_form);

} // namespace cp
