/* XTND XMIT: receives a message from the client into a temporary file, takes the envelope
 * recipients from its To:, Cc: and Bcc: headers and hands it to the host's mail queue with
 * the session's user as the sender.
 * Security: the client's lines are read 2047 characters at a time; the temporary file is
 * created exclusively and removed on every way out.
 */
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"
#include "module/module_state.h"
#include "record/session_reply.h"

namespace cp {
namespace {

using namespace maildrop_detail;

constexpr int LINE_CHARS = 2047;

FILE *create_transfer_file(char *path) {
    const char *scratch = scratch_directory();
    for (int attempt = 0; attempt < 10; attempt++) {
        char name[32];
        std::snprintf(name, sizeof name, "P3%X%X.TMP", attempt, static_cast<unsigned>(g_rand()) & 0x7FFFu);
        if (!join_path(path, BASE_PATH_MAX, scratch, name))
            return nullptr;
        if (FILE *f = create_exclusive(path, "w+b"))
            return f;
    }
    return nullptr;
}

// "To", "Cc" or "Bcc" followed by ':', a tab or a blank.
bool recipient_header(const char *line) {
    auto named = [line](const char *name, size_t n) {
        return ::strncasecmp(line, name, n) == 0 && (line[n] == ':' || line[n] == '\t' || line[n] == ' ');
    };
    return named("TO", 2) || named("CC", 2) || named("BCC", 3);
}

enum class Received { Whole, NotStored, ConnectionFailed };

// Receives the lines up to the "." line into `file`, as they came (a leading dot is kept).
// A failed write (a full scratch file system) does not end the transfer: the rest of the
// message is read and dropped up to its "." line, so that none of it is taken for commands.
Received receive(TcpConn *conn, char *buffer, FILE *file) {
    bool line_start = true;
    bool stored = true;
    for (;;) {
        int n = tcp_gets(conn, buffer, LINE_CHARS);
        if (n <= 0)
            return Received::ConnectionFailed;
        size_t length = static_cast<size_t>(n); // NUL bytes arrive as they were sent
        bool ended = length > 0 && buffer[length - 1] == '\n';
        size_t content = length;
        if (ended) {
            content--;
            if (content > 0 && buffer[content - 1] == '\r')
                content--;
        }
        if (line_start && ended && content == 1 && buffer[0] == '.')
            return stored && std::fflush(file) == 0 ? Received::Whole : Received::NotStored;
        if (stored &&
            (std::fwrite(buffer, 1, content, file) != content || (ended && std::fputs("\r\n", file) < 0)))
            stored = false;
        line_start = ended; // a long line arrives in pieces: only its first piece starts it
    }
}

bool add_header_recipients(LineReader &reader, void *job) {
    char line[LINE_CHARS + 1];
    bool continued = false;
    while (reader.next_line(line, sizeof line) > 0) {
        if (line[0] != ' ' && line[0] != '\t') {
            continued = false;
            const char *colon = std::strchr(line, ':');
            if (recipient_header(line) && colon) {
                xmit_add_recipients(colon + 1, job);
                continued = true;
            }
        } else if (continued) {
            xmit_add_recipients(line, job);
        }
    }
    return !reader.failed();
}

// Every line of the file to the job, each followed by CR LF (pieces of a long line are
// joined again).
bool write_job(LineReader &reader, void *job) {
    char line[LINE_CHARS + 1];
    while (reader.next_line(line, sizeof line) >= 0) {
        if (host().WriteJobText(job, line) <= 0)
            return false;
        if (reader.terminator() > 0 && host().WriteJobText(job, "\r\n") <= 0)
            return false;
    }
    return !reader.failed();
}

} // namespace

void xmit_add_recipients(const char *text, void *job) {
    while (*text == ' ' || *text == '\t') // a continuation line may begin with either
        text++;
    char address[2048];
    int pos = 0;
    // Each step must move forward; the bound keeps a misbehaving host from looping.
    for (int guard = 0; guard < 100000; guard++) {
        address[0] = '\0';
        int next = host().NextListAddress(address, text, pos);
        address[sizeof address - 1] = '\0';
        if (address[0] == '\0')
            break;
        host().ExtractAddress(address, address, LINE_CHARS);
        if (address[0])
            host().AddJobRecipient(job, address);
        if (next <= pos)
            break;
        pos = next;
    }
}

int xmit_receive(PopSession &s, TcpConn *conn, char *buffer, const char *username) {
    char path[BASE_PATH_MAX];
    FILE *file = create_transfer_file(path);
    if (!file) {
        (void)reply(s, "-ERR File creation error.\r\n");
        return 0;
    }
    auto discard = [&] {
        std::fclose(file);
        ::unlink(path);
    };
    if (!reply(s, "+OK Send message now...\r\n")) {
        discard();
        return 0;
    }
    Received received = receive(conn, buffer, file);
    if (received != Received::Whole) {
        if (received == Received::NotStored)
            (void)reply(s, "-ERR File creation error.\r\n");
        discard();
        return 0;
    }
    void *job = host().OpenQueueJob ? host().OpenQueueJob(0, username, 0) : nullptr;
    if (!job) {
        (void)reply(s, "-ERR File creation error.\r\n");
        discard();
        return 0;
    }
    LineReader reader(fileno(file), false, 65536);
    bool ok = reader.rewind() && add_header_recipients(reader, job) && reader.rewind() && write_job(reader, job);
    ok = ok && host().CloseQueueJob(job) > 0;
    host().DisposeQueueJob(job);
    int result = 0;
    if (ok)
        result = reply(s, "+OK Message accepted.\r\n") ? 1 : 0;
    else
        (void)reply(s, "-ERR File creation error.\r\n");
    discard();
    return result;
}

} // namespace cp
