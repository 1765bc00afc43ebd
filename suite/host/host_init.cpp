/* `corvane init DIR [--demo] [--owner USER]`: a new base directory with CORVANE.INI and the
 * mail layout; --demo adds the demo user with sample messages, a self-signed certificate and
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
#include "mail/mail_services.h"
#include "platform/baselib.h"

#if __has_include("platform/tcpip_cert.h")
#include "platform/tcpip_cert.h"
#else
// Builds a base directory, with the checks ahead of the work. run_init looks up the owner, creates
// and resolves the directory and stops at an existing INI; then it makes the mail layout, lets
// make_demo add the demo data and extend the section text, and writes the INI from that text. The
// change of owner comes last so that it reaches the files made by the earlier steps. A failure
// ends the run, and directories made up to then stay.
extern "C" int tcp_create_self_signed(const char *pem_path, const char *common_name, int days);
#endif

namespace host {
namespace {

constexpr int kCertificateDays = 365;

std::string host_name() {
    // The size passed to gethostname is one less than the array, so the last byte stays zero and a
    // cut-off name is still terminated.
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
    // Kept now, since close and unlink may overwrite errno before the message is built. A close
    // error replaces it only when every byte was written, so the first cause is the one reported.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // O_EXCL guarantees that this call created the file, so the unlink does not remove one that
    // was there before.
    if (!ok) {
        ::unlink(path.c_str());
        error = "cannot write " + path + ": " + std::strerror(saved);
    }
    return ok;
}

bool make_demo(const std::string &dir, const std::string &password, std::string &section, std::string &error) {
    // The base is set before users_add and demo_populate, which are given no directory themselves.
    pth_set_base(dir.c_str());
    mail_services_init(dir.c_str());
    if (!users_add("demo", password, true, error) || !demo_populate("demo", error))
        return false;
    std::string pem = dir + "/CORVANEP.PEM";
    if (tcp_create_self_signed(pem.c_str(), host_name().c_str(), kCertificateDays) < 1) {
        error = "cannot create the self-signed certificate " + pem;
        return false;
    }
    // Ports above 1023 can normally be opened without root. run_init prints 1110 and 1995 in its
    // closing text, so a change here belongs there too.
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
    // getpwnam_r puts the entry's strings in this buffer, which ends with the function; only the
    // two numbers are copied out.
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
    // Done separately because the iterator below yields what is in dir but not dir itself.
    if (::lchown(dir.c_str(), uid, gid) != 0) {
        error = "cannot give " + dir + " to its owner: " + std::strerror(errno);
        return false;
    }
    // Errors go to ec instead of being thrown; one ends the loop and is reported after it. By
    // default the iterator does not enter links to directories, so the walk stays within the tree.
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

int run_init(const std::string &dir_option, bool demo, const std::string &demo_password, const std::string &owner) {
    if (dir_option.empty())
        return fail("init needs a directory");
    uid_t owner_uid = 0;
    gid_t owner_gid = 0;
    // Checked before anything is created, so a mistyped user name leaves no directory behind.
    if (!owner.empty() && !find_account(owner, owner_uid, owner_gid))
        return fail("no such user: " + owner + " (for --owner)");
    // A directory that exists already is accepted and keeps its mode.
    if (::mkdir(dir_option.c_str(), 0750) != 0 && errno != EEXIST)
        return fail("cannot create " + dir_option + ": " + std::strerror(errno));
    char resolved[PATH_MAX];
    // realpath needs an existing path, hence its place after mkdir. make_demo writes the absolute
    // form into the INI for the certificate and the log, so they are found from any working
    // directory.
    if (!::realpath(dir_option.c_str(), resolved))
        return fail("cannot resolve " + dir_option + ": " + std::strerror(errno));
    std::string dir = resolved;
    std::string ini = dir + "/CORVANE.INI";
    struct stat st {};
    // lstat also finds a link that points nowhere. The exclusive create in write_new_file still
    // refuses a file that appears after this check.
    if (::lstat(ini.c_str(), &st) == 0)
        return fail(ini + " exists already; refusing to overwrite it");

    std::string error;
    if (!mail_layout_init(dir, error))
        return fail(error);
    std::string section = "[CorvaneP]\n";
    if (demo && !make_demo(dir, demo_password, section, error))
        return fail(error);
    std::string text = "[GENERAL]\nMYNAME: " + host_name() + "\n" + section;
    if (!write_new_file(ini, text, error))
        return fail(error);

    // The server's user is the owner of the base directory: it gets everything made here.
    if (!owner.empty() && !give_tree(dir, owner_uid, owner_gid, error))
        return fail(error);

    std::printf("created %s%s\n", dir.c_str(), owner.empty() ? "" : (" for the user " + owner).c_str());
    if (demo) {
        std::printf("demo user \"demo\" (password \"%s\") on 127.0.0.1: POP3 port 1110, TLS port 1995\n",
                    demo_password.c_str());
        if (demo_password == kDefaultDemoPassword)
            std::fprintf(stderr, "corvane: the demo account has the published password; "
                                 "keep this server on the loopback interface (CORVANE_DEMO_PASSWORD sets another)\n");
    }
    return 0;
}

} // namespace host
