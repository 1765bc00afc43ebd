/* The user list file: one line "name:scheme:secret" per user, read into a cache that follows
 * changes made by other processes, and rewritten atomically under a writers' lock.
 * Security: the file is created 0600; unsafe names in it are ignored.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "mail_file_version.h"
#include "mail_internal.h"
#include "mail_read.h"

namespace host::mail_detail {
namespace {

// The users of one version of the file, with an index by name folded to lower case (the
// lookup ignores case), so a login costs the same with 100 users as with 100,000.
struct Users {
    std::vector<UserRecord> list;
    std::unordered_map<std::string, size_t> by_name; // the first user of each name, as a scan would find

    void add(UserRecord user) {
        by_name.emplace(folded(user.name), list.size());
        list.push_back(std::move(user));
    }
    static std::string folded(std::string_view name) {
        std::string out(name);
        for (char &c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return out;
    }
};

std::optional<UserRecord> parse_line(std::string_view line) {
    auto first = line.find(':');
    if (first == std::string_view::npos)
        return std::nullopt;
    auto second = line.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    UserRecord u;
    u.name = std::string(line.substr(0, first));
    u.scheme = std::string(line.substr(first + 1, second - first - 1));
    u.secret = std::string(line.substr(second + 1));
    if (!safe_user_name(u.name) || (u.scheme != kSchemeCrypt && u.scheme != kSchemeApop))
        return std::nullopt;
    return u;
}

// Reads the whole list. A missing file is an empty list.
bool read_lines(const std::string &path, std::vector<UserListLine> &out, std::string &error) {
    out.clear();
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    if (!read_to_end(fd, text)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::close(fd);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        UserListLine entry;
        entry.raw = std::string(line);
        if (!line.empty() && line.front() != '#')
            entry.user = parse_line(line);
        out.push_back(std::move(entry));
        pos = end + 1;
    }
    return true;
}

struct Cache {
    std::mutex mutex;
    FileVersion version;
    std::string read_from; // the path `users` was read from; empty when none was read
    std::shared_ptr<const Users> users = std::make_shared<Users>();
};

Cache &cache() {
    static Cache c;
    return c;
}

// The current list, re-read (and its index rebuilt) only when the file is not the one read
// last time: another device, inode, size or modification time. Writers replace the file by
// rename, so every change brings a new inode.
// A list that cannot be read (the shared store unreachable, an I/O error) leaves the last one
// read from the same path in use: an outage of the store must not turn every user into an
// unknown one, whose logins would count as password failures and blacklist the clients. Only
// a missing file is an empty list.
std::shared_ptr<const Users> current_users() {
    Cache &c = cache();
    std::string path = users_file();
    struct stat st {};
    bool present = ::stat(path.c_str(), &st) == 0;
    bool missing = !present && errno == ENOENT;
    std::lock_guard lock(c.mutex);
    if (present && c.version.is(path, st))
        return c.users;
    std::vector<UserListLine> lines;
    std::string error;
    auto users = std::make_shared<Users>();
    if (present && read_lines(path, lines, error)) {
        for (auto &l : lines)
            if (l.user)
                users->add(std::move(*l.user));
        c.version.remember(path, st);
        c.read_from = path;
    } else {
        c.version.valid = false; // read again next time
        if (!missing && c.read_from == path)
            return c.users;
        c.read_from.clear();
    }
    c.users = users;
    return users;
}

} // namespace

std::optional<UserRecord> find_user(std::string_view name) {
    if (base_dir().empty() || !safe_user_name(name))
        return std::nullopt;
    auto users = current_users();
    auto it = users->by_name.find(Users::folded(name));
    if (it == users->by_name.end())
        return std::nullopt;
    return users->list[it->second];
}

bool user_list_readable(std::string &error) {
    std::string path = users_file();
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0 && errno != ENOENT) {
        error = "cannot read the user list " + path + ": " + std::strerror(errno);
        return false;
    }
    if (fd < 0)
        return true; // no list yet: no users
    char probe;
    bool ok = ::read(fd, &probe, 1) >= 0;
    if (!ok)
        error = "cannot read the user list " + path + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

bool read_user_list(std::vector<UserRecord> &out, std::string &error) {
    std::vector<UserListLine> lines;
    if (!read_lines(users_file(), lines, error))
        return false;
    out.clear();
    for (auto &l : lines)
        if (l.user)
            out.push_back(std::move(*l.user));
    return true;
}

bool edit_user_list(const std::function<bool(std::vector<UserListLine> &, std::string &)> &edit,
                    std::string &error) {
    if (base_dir().empty()) {
        error = "mail services not initialised";
        return false;
    }
    std::string lock_path = base_dir() + "/CORVANE.ULK";
    int lock_fd = open_or_create(lock_path, O_RDWR | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return false;
    }
    if (!base::lock_whole_file(lock_fd, true)) {
        error = "cannot lock " + lock_path + ": " + std::strerror(errno);
        ::close(lock_fd);
        return false;
    }
    std::vector<UserListLine> lines;
    bool ok = read_lines(users_file(), lines, error) && edit(lines, error);
    if (ok) {
        std::string text;
        for (const auto &l : lines) {
            if (l.user)
                text += l.user->name + ":" + l.user->scheme + ":" + l.user->secret;
            else
                text += l.raw;
            text += '\n';
        }
        ok = replace_file(users_file(), text, 0600, error);
    }
    ::close(lock_fd);
    return ok;
}

std::string user_maildrop(const UserRecord &user) {
    const std::string &name = user.mailbox.empty() ? user.name : user.mailbox;
    if (base_dir().empty() || !safe_user_name(name))
        return {};
    std::string root = mail_root();
    std::string dir = root + "/" + name;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return dir;
    if (!ensure_directory(root, 0700) || !ensure_directory(dir, 0700))
        return {};
    return dir;
}

std::string named_user_maildrop(const std::string &name, UserRecord &record, std::string &error) {
    auto found = find_user(name);
    if (!found) {
        error = "no such user: " + name;
        return {};
    }
    record = *found;
    std::string dir = user_maildrop(record);
    if (dir.empty())
        error = "cannot open the maildrop of " + record.name;
    return dir;
}

} // namespace host::mail_detail
