/* `corvane init DIR [--secure] [--demo] [--owner USER]`: a new base directory with
 * CORVANE.INI, the global POP3.PRO (the default profile, each line explained) and the mail
 * layout. Remote recipients of XMIT start refused. --secure adds a self-signed certificate
 * for this machine's name, STLS on the POP3 port, direct TLS on 995 and plaintext logins only
 * on secured connections; --demo adds the demo user with sample messages, a certificate and
 * loopback ports, so that a first server runs at once; --owner gives the whole directory to
 * the server's user. An existing CORVANE.INI is never overwritten.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host_commands.h"
#include "mail_services.h"
#include "platform/baselib.h"

#if __has_include("platform/tcpip_cert.h")
#include "platform/tcpip_cert.h"
#else
extern "C" int tcp_create_self_signed(const char *pem_path, const char *common_name, int days);
#endif

namespace host {
namespace {

constexpr int kCertificateDays = 365;

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return name;
}

// Writes the complete file, created exclusively: false (and nothing left behind) when it
// exists or any write fails.
bool write_new_file(const std::string &path, const std::string &text, std::string &error) {
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == text.size();
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(path.c_str());
        error = "cannot write " + path + ": " + std::strerror(saved);
    }
    return ok;
}

// The global profile with the default values (MARK READ only), each line explained. The
// server's saves rewrite the values and keep these comments.
constexpr char kProfile[] =
    "# The POP3 profile of every user; a user's own MAIL/<user>/POP3.PRO overrides it line by\n"
    "# line. Each line is \"Keyword : Y\" or \"Keyword : N\"; lines beginning with '#' are comments\n"
    "# and stay where they are when the server saves the profile.\n"
    "#\n"
    "# Several devices per user: with these values a message that one device (a phone) has\n"
    "# retrieved is marked read and no longer offered to the others (the desktop), although it\n"
    "# stays on the server. For users with several devices set \"Show read : Y\": every device\n"
    "# is offered all kept mail and skips what it has already fetched by its unique id (UIDL).\n"
    "#\n"
    "# Mark read: a message retrieved successfully is marked read.\n"
    "Mark read : Y\n"
    "# Show read: read messages are offered too; N offers only unread mail.\n"
    "Show read : N\n"
    "# Show status: read messages are sent with a made-up unix-style Status: header.\n"
    "Show status : N\n"
    "# No delete: the clients' delete commands (DELE) are ignored.\n"
    "No delete : N\n"
    "# Delete is final: deletions are carried out even when the connection breaks before QUIT.\n"
    "Delete is final : N\n";

// The queue of a new base refuses remote recipients until the administrator allows them.
constexpr char kQueue[] =
    "[Queue]\n"
    "# Remote : N refuses every XMIT message that names a recipient outside this server (the\n"
    "# client gets \"-ERR File creation error.\"); Y hands such mail for the logged-in user to\n"
    "# the MTA's sendmail (Sendmail : /usr/sbin/sendmail), so that every user can send mail\n"
    "# anywhere. A section without a Remote line means Y.\n"
    "Remote : N\n";

// What the new base serves, beyond the plain defaults.
struct InitChoice {
    bool demo = false;
    bool secure = false;
};

// The self-signed certificate of a new base, for this machine's name.
bool make_certificate(const std::string &pem, std::string &error) {
    if (tcp_create_self_signed(pem.c_str(), host_name().c_str(), kCertificateDays) < 1) {
        error = "cannot create the self-signed certificate " + pem;
        return false;
    }
    return true;
}

// The [CorvaneP] lines of a secured base, and the comment (before the section, where saves
// of the section leave it) that says what they do.
void add_secure(const std::string &pem, std::string &before, std::string &section) {
    before += "# Secured (corvane init --secure): STLS on the POP3 port and POP3 over TLS on port 995\n"
              "# (SSL_Mode 9); USER, PASS and AUTH PLAIN only on secured connections (Login_Disabled).\n"
              "# The certificate is self-signed, for this machine's name:\n"
              "#   " + pem + "\n"
              "# Put a real one there (certificate, chain, then key, in PEM), then reload the server\n"
              "# (systemctl reload corvane, or SIGHUP).\n";
    section += "SSL_Mode : 9\n"
               "SSL_Certfile : " +
               pem +
               "\n"
               "SSLD_Port : 995\n"
               "Login_Disabled : 1\n";
}

bool make_demo(const std::string &dir, const std::string &password, const std::string &pem, std::string &section,
               std::string &error) {
    pth_set_base(dir.c_str());
    mail_services_init(dir.c_str());
    if (!users_add("demo", password, true, error) || !demo_populate("demo", error))
        return false;
    section += "Server_Port: 1110\n"
               "Interface : 127.0.0.1\n"
               "SSL_Mode : 9\n"
               "SSL_Certfile : " + pem + "\n"
               "SSLD_Port : 1995\n"
               "SSLD_Interface : 127.0.0.1\n"
               "Logfile : " + dir + "/CORVANEP.LOG\n";
    return true;
}

bool find_account(const std::string &name, uid_t &uid, gid_t &gid) {
    struct passwd pw {}, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

// Gives `dir` and everything in it to uid:gid (links themselves, never what they point to).
bool give_tree(const std::string &dir, uid_t uid, gid_t gid, std::string &error) {
    std::error_code ec;
    if (::lchown(dir.c_str(), uid, gid) != 0) {
        error = "cannot give " + dir + " to its owner: " + std::strerror(errno);
        return false;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        if (::lchown(it->path().c_str(), uid, gid) != 0) {
            error = "cannot give " + it->path().string() + " to its owner: " + std::strerror(errno);
            return false;
        }
    }
    if (ec) {
        error = "cannot walk " + dir + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

int run_init(const std::string &dir_option, bool demo, bool secure, const std::string &demo_password,
             const std::string &owner) {
    if (dir_option.empty())
        return fail("init needs a directory");
    uid_t owner_uid = 0;
    gid_t owner_gid = 0;
    if (!owner.empty() && !find_account(owner, owner_uid, owner_gid))
        return fail("no such user: " + owner + " (for --owner)");
    if (::mkdir(dir_option.c_str(), 0750) != 0 && errno != EEXIST)
        return fail("cannot create " + dir_option + ": " + std::strerror(errno));
    char resolved[PATH_MAX];
    if (!::realpath(dir_option.c_str(), resolved))
        return fail("cannot resolve " + dir_option + ": " + std::strerror(errno));
    std::string dir = resolved;
    std::string ini = dir + "/CORVANE.INI";
    struct stat st {};
    if (::lstat(ini.c_str(), &st) == 0)
        return fail(ini + " exists already; refusing to overwrite it");

    std::string error;
    if (!mail_layout_init(dir, error))
        return fail(error);
    const std::string pem = dir + "/CORVANEP.PEM";
    if ((demo || secure) && !make_certificate(pem, error))
        return fail(error);
    std::string before, section = "[CorvaneP]\n", after;
    if (demo && !make_demo(dir, demo_password, pem, section, error))
        return fail(error);
    if (secure && demo) // the demo's ports and certificate, with the secure login rule
        section += "Login_Disabled : 1\n";
    else if (secure)
        add_secure(pem, before, section);
    if (demo) // the web console, on loopback
        after += "[Console]\nPort : 8110\nInterface : 127.0.0.1\n";
    after += kQueue;
    std::string text = "[GENERAL]\nMYNAME: " + host_name() + "\n" + before + section + after;
    // A profile already in the directory is the administrator's and stays.
    const std::string profile = dir + "/POP3.PRO";
    if ((::lstat(profile.c_str(), &st) != 0 && !write_new_file(profile, kProfile, error)) ||
        !write_new_file(ini, text, error))
        return fail(error);

    // The server's user is the owner of the base directory: it gets everything made here.
    if (!owner.empty() && !give_tree(dir, owner_uid, owner_gid, error))
        return fail(error);

    std::printf("created %s%s\n", dir.c_str(), owner.empty() ? "" : (" for the user " + owner).c_str());
    if (secure && !demo)
        std::printf("POP3 with STLS on port 110 and over TLS on port 995, plaintext logins only on secured "
                    "connections; self-signed certificate %s for %s\n",
                    pem.c_str(), host_name().c_str());
    if (demo) {
        std::printf("demo user \"demo\" (password \"%s\") on 127.0.0.1: POP3 port 1110, TLS port 1995, "
                    "web console port 8110\n",
                    demo_password.c_str());
        if (demo_password == kDefaultDemoPassword)
            std::fprintf(stderr, "corvane: the demo account has the published password; "
                                 "keep this server on the loopback interface (CORVANE_DEMO_PASSWORD sets another)\n");
    }
    return 0;
}

} // namespace host
