/* Host values and file naming: GetHostValue, ExpandPath ("base:" names through baselib) and
 * RunHostUtility (fresh temporary names in the scratch directory, created exclusively).
 */
#include "host_values.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host_files.h"
#include "host_ini.h"
#include "mail/mail_owner.h"
#include "platform/baselib.h"
#include "platform/host_interface.h"

namespace host {
namespace {

// Holds three process-wide strings that values_init fills and the functions below read without a
// lock, so it has to run before them. The calls with the hv_ prefix build on these strings: one
// hands out pointers into them, one turns "base:" names into full paths, and one leaves an empty,
// freshly named file in the scratch directory. resolve_base uses none of them and can run first.
std::string g_base;
std::string g_scratch;
std::string g_server_name;

constexpr int kTempNameSize = 260;

} // namespace

std::string resolve_base(const std::string &option) {
    std::string dir = option;
    if (dir.empty()) {
        const char *env = std::getenv("CORVANE_BASE");
        dir = env && *env ? env : ".";
    }
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved))
        return resolved;
    // realpath fails for a directory that does not exist yet, so the name is then made absolute by
    // text alone, with links and ".." left in it.
    if (dir.front() == '/')
        return dir;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return dir;
    return std::string(cwd) + "/" + dir;
}

bool values_init(const std::string &base, std::string &error) {
    g_base = base;
    // "/srv/cv//" becomes "/srv/cv"; the size test keeps a lone "/" from becoming empty.
    while (g_base.size() > 1 && g_base.back() == '/')
        g_base.pop_back();
    pth_set_base(g_base.c_str());

    g_server_name.clear();
    // There is no break, so a later MYNAME overwrites an earlier one, and an empty last one leads
    // to the host name.
    for (auto &[key, value] : ini_section_values(base_file("CORVANE.INI"), "GENERAL"))
        if (strcasecmp(key.c_str(), "MYNAME") == 0)
            g_server_name = value;
    if (g_server_name.empty()) {
        // Zero-filled and one byte longer than the size passed, so a cut name is still terminated.
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0)
            g_server_name = name;
    }

    g_scratch = base_file("SCRATCH");
    if (::mkdir(g_scratch.c_str(), 0700) == 0) {
        // Like every new entry of the base directory, it goes to the server's user.
        int fd = ::open(g_scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        adopt_server_owner(fd, g_scratch, g_base);
        if (fd >= 0)
            ::close(fd);
    } else if (errno != EEXIST) {
        error = "cannot create " + g_scratch + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

const std::string &base_dir() { return g_base; }
const std::string &scratch_dir() { return g_scratch; }
std::string base_file(const std::string &name) { return g_base + "/" + name; }

intptr_t hv_GetHostValue(int id) {
    switch (id) {
    // The module gets a pointer into the string itself, which a further values_init would
    // invalidate.
    case HOST_VALUE_SERVER_NAME: return reinterpret_cast<intptr_t>(g_server_name.c_str());
    case HOST_VALUE_SCRATCH: return reinterpret_cast<intptr_t>(g_scratch.c_str());
    case HOST_VALUE_MAIN_WINDOW:
    case HOST_VALUE_FONT:
    case HOST_VALUE_ACL_LOCKED:
    default: return 0;
    }
}

int hv_ExpandPath(char *out, const char *in, int size) {
    if (!out || !in || size <= 0)
        return 0;
    // Cleared before `in` is read, so a refusal leaves an empty string, and the two buffers must
    // not be the same.
    out[0] = '\0';
    if (strncasecmp(in, "base:", 5) == 0) {
        std::string full = g_base + "/" + (in + 5);
        // The terminator needs a byte too: "/b/a.ini" has 8 characters, so size 8 is refused and 9
        // is enough.
        if (full.size() >= static_cast<size_t>(size))
            return 0; // a cut name would name another file
        pth_make_path(out, size, "base:", in + 5);
        return 1;
    }
    size_t n = std::strlen(in);
    if (n >= static_cast<size_t>(size))
        return 0;
    std::memcpy(out, in, n + 1);
    return 1;
}

int hv_RunHostUtility(int id, void *buffer, intptr_t arg) {
    if (id == HOST_UTILITY_HELP)
        return 1;
    if (id != HOST_UTILITY_TEMPFILE || !buffer)
        return 0;
    char *out = static_cast<char *>(buffer);
    out[0] = '\0';
    std::string path;
    int fd = create_exclusive_temp(g_scratch, "CP", ".TMP", path);
    // Only a missing directory is worth a second try, and there is just one.
    if (fd < 0 && errno == ENOENT && ::mkdir(g_scratch.c_str(), 0700) == 0) // removed while serving
        fd = create_exclusive_temp(g_scratch, "CP", ".TMP", path);
    if (fd < 0)
        return 0;
    ::close(fd);
    // The caller passes no size, so its buffer must hold 260 bytes: 259 characters and the
    // terminator. A longer path is refused and its file removed.
    if (path.size() >= kTempNameSize) {
        ::unlink(path.c_str());
        return 0;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

} // namespace host
