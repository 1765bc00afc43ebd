/* POP3.PRO profile files: applying their "Keyword : Y/N" lines to profile flags, with each
 * line first offered to the Event Daemon when a session reads its user's file, and the two
 * five-line written forms.
 *
 * Security: any bytes parse; lines are read in pieces of at most 1023 characters (8191 into
 * the session's line buffer), and an extension's replacement line is read within its buffer.
 */
#include "config/profile.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "config/settings.h"
#include "events/daemon.h"
#include "session/session.h"

namespace cp {
namespace {

constexpr int PROFILE_LINE_CHARS = 1023;
constexpr size_t KEYWORD_CHARS = 9;

struct ProfileKeyword {
    const char *prefix; // the first 9 characters of the keyword
    uint32_t flag;
};

constexpr ProfileKeyword kKeywords[] = {
    {"MARK READ", PROFILE_MARK_READ},   {"SHOW READ", PROFILE_SHOW_READ},
    {"SHOW STAT", PROFILE_SHOW_STATUS}, {"NO DELETE", PROFILE_NO_DELETE},
    {"DELETE IS", PROFILE_DELETE_IS_FINAL},
};

// Applies one line (line end possibly included) to the flags.
void apply_profile_line(std::string_view line, uint32_t &flags) {
    if (line.empty() || std::strchr("#;* \t\r\n", line.front()) || line.front() == '\0')
        return;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    bool on = false;
    for (size_t i = colon + 1; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isspace(c))
            continue;
        c = static_cast<unsigned char>(std::toupper(c));
        on = c == 'Y' || c == '1';
        break;
    }
    if (line.size() < KEYWORD_CHARS)
        return;
    for (const ProfileKeyword &keyword : kKeywords) {
        if (strncasecmp(line.data(), keyword.prefix, KEYWORD_CHARS) == 0) {
            if (on)
                flags |= keyword.flag;
            else
                flags &= ~keyword.flag;
            return;
        }
    }
}

std::string_view bounded(const char *text, size_t size) { return std::string_view(text, strnlen(text, size)); }

} // namespace

int read_profile(PopSession *session, const char *file_name, uint32_t &flags) {
    FILE *file = file_name ? std::fopen(file_name, "r") : nullptr;
    if (!file)
        return 0;
    if (!session) {
        char line[PROFILE_LINE_CHARS + 1];
        while (std::fgets(line, sizeof line, file))
            apply_profile_line(bounded(line, sizeof line), flags);
    } else {
        while (std::fgets(session->line, sizeof session->line, file)) {
            int answer = daemon_event(*session, CPEVT_PROFILE_LINE, 1);
            if (answer == -1)
                continue;
            if (answer == 1)
                apply_profile_line(bounded(session->response(), sizeof session->event_block.response), flags);
            else
                apply_profile_line(bounded(session->line, sizeof session->line), flags);
        }
    }
    std::fclose(file);
    return 1;
}

namespace {
bool write_five(FILE *file, uint32_t flags, const char *const formats[5]) {
    static constexpr uint32_t kOrder[5] = {PROFILE_MARK_READ, PROFILE_SHOW_READ, PROFILE_SHOW_STATUS,
                                           PROFILE_NO_DELETE, PROFILE_DELETE_IS_FINAL};
    for (int i = 0; i < 5; ++i)
        if (std::fprintf(file, formats[i], (flags & kOrder[i]) ? 'Y' : 'N') < 0)
            return false;
    return !std::ferror(file);
}
} // namespace

bool write_profile_saver_form(FILE *file, uint32_t flags) {
    static const char *const kForms[5] = {"Mark read: %c\n", "Show read: %c\n", "Show status : %c\n",
                                          "No delete : %c\n", "Delete is final : %c\n"};
    return write_five(file, flags, kForms);
}

bool write_profile_page_form(FILE *file, uint32_t flags) {
    static const char *const kForms[5] = {"Mark read : %c\n", "Show read : %c\n", "Show status : %c\n",
                                          "No delete : %c\n", "Delete is final : %c\n"};
    return write_five(file, flags, kForms);
}

} // namespace cp
