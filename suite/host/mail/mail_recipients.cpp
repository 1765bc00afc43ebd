/* Local recipients: which user's maildrop mail for a name goes to. A login alias leads to its
 * user, as a POP3 login under that name does, so that mail for a name lands in the maildrop a
 * login under that name opens; otherwise the name is a user's own. `corvane deliver` and the
 * recipient map of `corvane serve` both ask here.
 *
 * The alias file is read as the module's login reads it: "login = user" lines, pieces of at
 * most 255 characters, lines starting with '#', ';' or '*' and lines without '=' skipped, the
 * first match (without regard to case) wins and the result is not looked up again. It is
 * parsed once per version of the file (device, inode, size, modification time) and parsed
 * again when it changes.
 * Security: the name is outside input and only compared; the alias file must be a regular
 * file (a symbolic link is refused, not followed) of at most kMaxAliasFile bytes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "mail_file_version.h"
#include "mail_internal.h"
#include "mail_read.h"
#include "mail_services.h"

namespace host {
using namespace mail_detail;

namespace {

constexpr size_t kAliasPiece = 255;           // the module reads lines in pieces of 255 characters
constexpr off_t kMaxAliasFile = 4 * 1024 * 1024; // far beyond any real alias file

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Alias {
    std::string login, user;
};

struct AliasCache {
    std::mutex mutex;
    std::string configured; // empty: POPALIAS.COR in the base directory
    FileVersion version;
    std::shared_ptr<const std::vector<Alias>> aliases = std::make_shared<std::vector<Alias>>();
};

AliasCache &alias_cache() {
    static AliasCache c;
    return c;
}

std::string alias_path(const AliasCache &c) {
    if (!c.configured.empty())
        return c.configured;
    return base_dir().empty() ? std::string() : base_dir() + "/POPALIAS.COR";
}

// One piece of text as the module's line reader yields it, with trailing blanks cut.
void add_piece(std::string_view piece, std::vector<Alias> &out) {
    piece = piece.substr(0, piece.find('\0')); // the module's reader sees a C string
    while (!piece.empty() && space(piece.back()))
        piece.remove_suffix(1);
    if (piece.empty() || piece[0] == '#' || piece[0] == ';' || piece[0] == '*')
        return;
    auto equals = piece.find('=');
    if (equals == std::string_view::npos)
        return;
    std::string_view login = piece.substr(0, equals), user = piece.substr(equals + 1);
    while (!login.empty() && space(login.back()))
        login.remove_suffix(1);
    while (!user.empty() && std::isspace(static_cast<unsigned char>(user.front())))
        user.remove_prefix(1);
    out.push_back({std::string(login), std::string(user)});
}

} // namespace

namespace mail_detail {

std::vector<std::pair<std::string, std::string>> parse_alias_text(std::string_view text) {
    std::vector<Alias> aliases;
    size_t pos = 0;
    while (pos < text.size()) {
        // As fgets with a 256-byte buffer: up to a line end (kept) or 255 characters.
        size_t end = text.find('\n', pos);
        size_t len = end == std::string_view::npos ? text.size() - pos : end - pos + 1;
        len = std::min(len, kAliasPiece);
        add_piece(text.substr(pos, len), aliases);
        pos += len;
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (auto &a : aliases)
        out.emplace_back(std::move(a.login), std::move(a.user));
    return out;
}

} // namespace mail_detail

namespace {

// The aliases of the current version of the file; false with the reason when the file exists
// but cannot be read (so that no name is called unknown for want of reading it).
bool current_aliases(std::shared_ptr<const std::vector<Alias>> &out, std::string &error) {
    AliasCache &c = alias_cache();
    std::lock_guard lock(c.mutex);
    const std::string path = alias_path(c);
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (path.empty() || errno == ENOENT) { // no alias file: no aliases
            c.version.valid = false;
            out = std::make_shared<std::vector<Alias>>();
            return true;
        }
        error = errno == ELOOP ? "the login alias file " + path + " is a symbolic link"
                               : "cannot read the login alias file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAliasFile) {
        error = "the login alias file " + path + " is not a regular file of at most 4 MiB";
        ::close(fd);
        return false;
    }
    if (c.version.is(path, st)) {
        ::close(fd);
        out = c.aliases;
        return true;
    }
    std::string text;
    if (!read_to_end(fd, text, static_cast<size_t>(st.st_size))) {
        error = "cannot read the login alias file " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::close(fd);
    auto aliases = std::make_shared<std::vector<Alias>>();
    for (auto &[login, user] : parse_alias_text(text))
        aliases->push_back({std::move(login), std::move(user)});
    c.version.remember(path, st);
    c.aliases = aliases;
    out = std::move(aliases);
    return true;
}

} // namespace

void mail_set_login_alias_file(const std::string &path) {
    AliasCache &c = alias_cache();
    std::lock_guard lock(c.mutex);
    c.configured = path;
    c.version.valid = false;
}

RecipientAnswer recipient_lookup(std::string_view name, std::string &user, std::string &error) {
    user.clear();
    try {
        if (base_dir().empty()) {
            error = "mail services not initialised";
            return RecipientAnswer::temporary;
        }
        std::shared_ptr<const std::vector<Alias>> aliases;
        if (!current_aliases(aliases, error))
            return RecipientAnswer::temporary;
        std::string_view wanted = name;
        for (const Alias &a : *aliases)
            if (iequals(a.login, name)) {
                wanted = a.user; // not looked up again: aliases do not chain
                break;
            }
        UserRecord found;
        switch (lookup_user(wanted, found, error, true)) {
        case UserAnswer::found: user = found.name; return RecipientAnswer::found;
        case UserAnswer::temporary: return RecipientAnswer::temporary;
        case UserAnswer::unknown: break;
        }
        error = "no such user: " + std::string(name);
        return RecipientAnswer::unknown;
    } catch (const std::exception &e) {
        error = e.what();
        return RecipientAnswer::temporary;
    }
}

} // namespace host
