/* `corvane mailbox USER`: the messages of a user's maildrop in the order the server numbers
 * them (file names in sorted order), each with its size, whether it is read (the read bit of
 * its X-VZFLAGS: header) and the files it names with X-FILE: (and whether they exist).
 * Security: message headers are outside input: only the header block is read, at most 64 KiB
 * of it, and every text is printed with control characters neutralised; an attached file's
 * name is looked up in the maildrop only when it has no separator and is not "..".
 */
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_admin.h"
#include "host_commands.h"
#include "host_console.h"
#include "mail_services.h"

namespace host {
namespace {

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr unsigned long kReadBit = 0x80;

struct Message {
    std::string file;
    long long size = 0;
    bool read = false;
    std::vector<std::string> attached; // "NAME" or "NAME (missing)"
    std::string subject;
};

bool has_prefix(const std::string &line, const char *prefix) {
    return strncasecmp(line.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

std::string value_of(const std::string &line) {
    size_t colon = line.find(':');
    size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
}

std::string clean(const std::string &text, size_t width) {
    std::vector<std::string> lines = console_lines(text);
    std::string out = lines.empty() ? std::string() : lines.front();
    if (out.size() > width)
        out = out.substr(0, width - 3) + "...";
    return out;
}

bool safe_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

void read_headers(const std::string &dir, Message &m) {
    FILE *f = std::fopen((dir + "/" + m.file).c_str(), "rb");
    if (!f)
        return;
    std::string line;
    size_t total = 0;
    int c;
    while ((c = std::fgetc(f)) != EOF && total++ < kHeaderLimit) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break; // end of the header block
        if (has_prefix(line, "X-VZFLAGS:"))
            m.read = (std::strtoul(value_of(line).c_str(), nullptr, 10) & kReadBit) != 0;
        else if (has_prefix(line, "X-FILE:")) {
            std::string name = value_of(line);
            struct stat st {};
            bool present = safe_name(name) && ::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
            m.attached.push_back(clean(name, 40) + (present ? "" : " (missing)"));
        } else if (has_prefix(line, "Subject:") && m.subject.empty()) {
            char decoded[512] = "";
            std::string raw = value_of(line);
            m.subject = hs_DecodeHeaderWords(decoded, sizeof decoded, raw.c_str(), 0) == 1 ? decoded : raw;
        }
        line.clear();
    }
    std::fclose(f);
}

} // namespace

int run_mailbox(const std::string &base, const std::string &user) {
    std::string error;
    if (!open_base(base, error))
        return fail(error);
    UserInfo found;
    if (!users_lookup(user, found, error))
        return fail(error);
    const std::string dir = base + "/MAIL/" + found.name;

    std::vector<Message> messages;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return fail("cannot read the maildrop " + dir + ": " + std::strerror(errno));
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 5 || strcasecmp(name.c_str() + name.size() - 4, ".CNM") != 0)
            continue;
        struct stat st {};
        if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        Message m;
        m.file = name;
        m.size = st.st_size;
        messages.push_back(std::move(m));
    }
    ::closedir(d);
    std::sort(messages.begin(), messages.end(), [](const Message &a, const Message &b) { return a.file < b.file; });

    long long total = 0;
    for (Message &m : messages) {
        read_headers(dir, m);
        total += m.size;
    }
    std::printf("maildrop %s: %zu message%s, %lld bytes\n", dir.c_str(), messages.size(),
                messages.size() == 1 ? "" : "s", total);
    if (messages.empty())
        return 0;
    std::printf("%4s  %-14s %10s  %-4s  %-24s  %s\n", "#", "FILE", "SIZE", "READ", "ATTACHED", "SUBJECT");
    int number = 0;
    for (const Message &m : messages) {
        std::string attached;
        for (const std::string &a : m.attached)
            attached += (attached.empty() ? "" : ", ") + a;
        std::printf("%4d  %-14s %10lld  %-4s  %-24s  %s\n", ++number, clean(m.file, 14).c_str(), m.size,
                    m.read ? "yes" : "no", attached.empty() ? "-" : attached.c_str(), clean(m.subject, 60).c_str());
    }
    std::fflush(stdout);
    return 0;
}

} // namespace host
