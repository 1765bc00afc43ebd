/* Start-up of the host mail services (base directory, local domains, GMime) and creation of
 * the mail layout of a new base directory.
 */
#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mail_internal.h"
#include "mail_services.h"

namespace host {
namespace mail_detail {
namespace {
// Empty until mail_services_init runs; the path helpers below build on it at each call, so a later
// init moves them all.
std::string g_base;
std::vector<std::string> g_local_domains; // besides "localhost" and the machine's name
std::string g_machine_name;
} // namespace

const std::string &base_dir() { return g_base; }
const std::string &machine_name() { return g_machine_name; }
std::string mail_root() { return g_base + "/MAIL"; }
std::string queue_root() { return g_base + "/QUEUE"; }
std::string users_file() { return g_base + "/CORVANE.USR"; }

bool is_local_domain(std::string_view domain) {
    // The machine name stays empty when gethostname fails; the check keeps an empty domain from
    // matching it.
    if (iequals(domain, "localhost") || (!g_machine_name.empty() && iequals(domain, g_machine_name)))
        return true;
    for (const auto &d : g_local_domains)
        if (iequals(domain, d))
            return true;
    return false;
}
} // namespace mail_detail

void mail_services_init(const char *base_dir) {
    static bool gmime_ready = false;
    // The base directory and machine name may be set again by a later call, but GMime is
    // initialised only once.
    if (!gmime_ready) {
        g_mime_init();
        gmime_ready = true;
    }
    std::error_code ec;
    // A null or empty argument means the current directory. If no absolute path can be formed, the
    // path is kept as given.
    std::filesystem::path base = base_dir && *base_dir ? base_dir : ".";
    auto absolute = std::filesystem::absolute(base, ec);
    mail_detail::g_base = (ec ? base : absolute.lexically_normal()).string();
    // Normalising "/srv/x/" keeps its last slash, which would double when "/MAIL" is appended; a
    // lone "/" is left alone.
    while (mail_detail::g_base.size() > 1 && mail_detail::g_base.back() == '/')
        mail_detail::g_base.pop_back();
    // One byte is held back so that a truncated name still ends in a zero.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0)
        mail_detail::g_machine_name = name;
}

// Replaces the whole list; domains from an earlier call are dropped.
void mail_set_local_domains(const std::vector<std::string> &domains) { mail_detail::g_local_domains = domains; }

// Lays out the directory passed in, not the one mail_services_init stored. Existing directories
// and an existing user list are accepted, so it can be run again; after a failure, whatever was
// already created stays.
bool mail_layout_init(const std::string &base_dir, std::string &error) {
    using namespace mail_detail;
    if (base_dir.empty()) {
        error = "no base directory given";
        return false;
    }
    if (!ensure_directory(base_dir, 0755)) {
        error = "cannot create " + base_dir + ": " + std::strerror(errno);
        return false;
    }
    for (const char *sub : {"/MAIL", "/QUEUE"}) {
        if (!ensure_directory(base_dir + sub, 0700)) {
            error = "cannot create " + base_dir + sub + ": " + std::strerror(errno);
            return false;
        }
    }
    // The user list is created empty and private; an existing one is kept.
    std::string list = base_dir + "/CORVANE.USR";
    int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
        error = "cannot create " + list + ": " + std::strerror(errno);
        return false;
    }
    // `fd` is negative here only when the list already existed, and then there is nothing to
    // close.
    if (fd >= 0 && ::close(fd) != 0) {
        error = "cannot create " + list + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
} // namespace host
