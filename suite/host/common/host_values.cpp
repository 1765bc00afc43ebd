/* Host values: the base directory and this host's local one, its scratch directory and the
 * server name (the module reads them through host_value_services.cpp).
 */
#include "host_values.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host_files.h"
#include "host_ini.h"
#include "mail_owner.h"
#include "platform/baselib.h"
#include "platform/host_interface.h"
#include "host_setting_table.h"

namespace host {
namespace {

std::string g_base;
std::string g_local;
// Read by resolve_local_dir, so it has to be set before values_set to have any effect.
std::string g_local_option;
std::string g_scratch;
std::string g_server_name;

} // namespace

// An empty CORVANE_BASE counts as unset.
std::string resolve_base(const std::string &option) {
    std::string dir = option;
    if (dir.empty()) {
        const char *env = std::getenv("CORVANE_BASE");
        dir = env && *env ? env : ".";
    }
    char resolved[PATH_MAX];
    // realpath also resolves links, but fails if the directory does not exist. An absolute name is
    // then used as given and a relative one is put below the current directory: "data" in /srv
    // gives /srv/data.
    if (::realpath(dir.c_str(), resolved))
        return resolved;
    if (dir.front() == '/')
        return dir;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return dir;
    return std::string(cwd) + "/" + dir;
}

void set_local_dir_option(const std::string &dir) { g_local_option = dir; }

// Each source is asked only while `dir` is still empty. "%h" is replaced only in the value from
// CORVANE.INI, not in the option or the environment variable.
std::string resolve_local_dir(const std::string &base) {
    std::string dir = g_local_option;
    if (dir.empty()) {
        const char *env = std::getenv("CORVANE_LOCAL_DIR");
        if (env && *env)
            dir = env;
    }
    if (dir.empty()) {
        for (auto &[key, value] : ini_section_values(base + "/CORVANE.INI", "Host"))
            if (host_key_is(key, host_key("Host", "Local_Dir")))
                dir = value;
        // One CORVANE.INI serves every host of a shared store: "%h" is this machine's name.
        for (size_t at = dir.find("%h"); at != std::string::npos; at = dir.find("%h", at)) {
            // Zero-filled and passed one byte short, so the name is terminated even if gethostname
            // cuts it off.
            char name[256] = {};
            if (::gethostname(name, sizeof name - 1) != 0)
                name[0] = '\0';
            std::string shortname(name);
            // "mx1.example.org" becomes "mx1", so "hosts/%h" becomes "hosts/mx1". If the host name
            // cannot be read, "%h" is replaced by nothing.
            shortname = shortname.substr(0, shortname.find('.'));
            dir.replace(at, 2, shortname);
            // Continues behind the inserted name, so a "%h" inside it is not expanded again and
            // the loop ends.
            at += shortname.size();
        }
    }
    if (dir.empty())
        return base;
    if (dir.front() != '/')
        dir = base + "/" + dir;
    // The size test keeps "/" itself from becoming an empty string.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// The order matters: base_file needs g_base and local_file needs g_local, so each is set before
// its first use.
void values_set(const std::string &base) {
    g_base = base;
    while (g_base.size() > 1 && g_base.back() == '/')
        g_base.pop_back();
    pth_set_base(g_base.c_str());
    g_local = resolve_local_dir(g_base);
    pth_set_local(g_local.c_str());
    g_scratch = local_file("SCRATCH");

    g_server_name.clear();
    for (auto &[key, value] : ini_section_values(base_file("CORVANE.INI"), "GENERAL"))
        if (strcasecmp(key.c_str(), "MYNAME") == 0)
            g_server_name = value;
    // An empty MYNAME counts as missing. If gethostname fails too, the server name stays empty.
    if (g_server_name.empty()) {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0)
            g_server_name = name;
    }
}

bool values_init(const std::string &base, std::string &error) {
    values_set(base);
    return values_make_directories(error);
}

// LOCAL comes first because SCRATCH lies inside it and mkdir makes one level only. A directory
// that already exists is fine and keeps its owner and mode; only a newly made one is passed to
// adopt_server_owner.
bool values_make_directories(std::string &error) {
    // When both are the same, the base directory is not created here, so SCRATCH fails if it is
    // missing.
    if (g_local != g_base) {
        if (::mkdir(g_local.c_str(), 0700) == 0) {
            int fd = ::open(g_local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            adopt_server_owner(fd, g_local, g_base); // its logs are the server's to write
            if (fd >= 0)
                ::close(fd);
        } else if (errno != EEXIST) {
            error = "cannot create the local directory " + g_local + ": " + std::strerror(errno);
            return false;
        }
    }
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

// The accessors returning references point into the globals, so a later values_set changes what a
// held reference shows.
const std::string &base_dir() { return g_base; }
const std::string &scratch_dir() { return g_scratch; }
const std::string &server_name() { return g_server_name; }
std::string base_file(const std::string &name) { return g_base + "/" + name; }
const std::string &local_dir() { return g_local; }
std::string local_file(const std::string &name) { return g_local + "/" + name; }

} // namespace host
