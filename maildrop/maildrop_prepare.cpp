/* Choosing the file to send for an entry: the message file itself, or, for an attached-file
 * entry, a temporary message in the scratch directory made of the parent's header and the
 * attached file uuencoded.
 * Security: the names come from the scan, which dropped every name that could leave the
 * maildrop; the parent and the attached file are opened only as regular files, never through
 * a symbolic link; the temporary message is created exclusively (O_EXCL).
 */
#include <cstring>
#include <unistd.h>

#include "config/settings.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"

namespace cp {
namespace {

using namespace maildrop_detail;

// Creates the temporary message: "POP<attempt><random hex>.$$$", at most nine attempts.
FILE *create_temporary_message(char *path) {
    const char *scratch = scratch_directory();
    for (int attempt = 0; attempt < 9; attempt++) {
        char name[40];
        std::snprintf(name, sizeof name, "POP%d%04X.$$$", attempt, static_cast<unsigned>(g_rand()));
        if (!join_path(path, BASE_PATH_MAX, scratch, name))
            return nullptr;
        if (FILE *f = create_exclusive(path, "wb"))
            return f;
    }
    path[0] = '\0';
    return nullptr;
}

// The parent's header with its Message-ID: and X-FILE: lines replaced, then the empty line.
// Lines are read 254 characters at a time; the pieces of a longer line are written back as
// one line.
bool copy_parent_header(const char *parent_path, const MessageEntry &entry, FILE *out) {
    LineReader reader(LineReader::open_read(parent_path), true, 16384);
    if (!reader.valid())
        return false;
    char line[255];
    bool line_start = true, replaced = false;
    int length;
    while ((length = reader.next_line(line, sizeof line)) >= 0) {
        if (line_start) {
            if (length == 0)
                break; // the empty line that ends the header
            replaced = true;
            int n = 0;
            if (has_prefix_nocase(line, "MESSAGE-ID:"))
                n = std::fprintf(out, "Message-ID: <%s@%s>\r\n", entry.file_name, settings_host_name());
            else if (has_prefix_nocase(line, "X-FILE:"))
                n = std::fprintf(out, "X-vzuue: %s\r\n", entry.file_name);
            else
                replaced = false;
            if (n < 0)
                return false;
        }
        if (!replaced) {
            size_t size = static_cast<size_t>(length);
            if (std::fwrite(line, 1, size, out) != size || (reader.terminator() > 0 && std::fputs("\r\n", out) < 0))
                return false;
        }
        line_start = reader.terminator() > 0;
    }
    if (!line_start && !replaced && std::fputs("\r\n", out) < 0)
        return false; // the last header line had no line end
    return !reader.failed() && std::fputs("\r\n", out) >= 0;
}

} // namespace

int prepare_message_file(PopSession &s, const MessageEntry &entry, const char *mail_directory, char *path) {
    if (!(entry.flags & MSG_ATTACHED_FILE))
        return join_path(path, BASE_PATH_MAX, mail_directory, entry.file_name) ? 0 : -1;

    char attached_path[BASE_PATH_MAX], parent_path[BASE_PATH_MAX];
    path[0] = '\0';
    if (!join_path(attached_path, sizeof attached_path, mail_directory, entry.file_name) ||
        !join_path(parent_path, sizeof parent_path, mail_directory, entry.parent_name))
        return -1;
    FILE *attached = fopen_maildrop_file(attached_path);
    if (!attached)
        return -1;
    FILE *out = create_temporary_message(path);
    if (!out) {
        std::fclose(attached);
        path[0] = '\0';
        return -1;
    }
    bool ok = copy_parent_header(parent_path, entry, out) && uuencode_file(attached, out, entry.file_name);
    std::fclose(attached);
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) {
        ::unlink(path);
        path[0] = '\0';
        return -1;
    }
    return 1;
}

} // namespace cp
