/* The paths the server trusts and the two rules on their modes (see host_trusted_files.h).
 * Security: a path others can write lets them plant jobs, users, settings or code; a secret or a
 * store others can read gives away passwords, the private key or mail.
 */
#include "host_trusted_files.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_console.h"
#include "host_events.h"
#include "host_ini.h"
#include "host_privileges.h"
#include "host_values.h"

namespace host {

namespace {

// Lists full paths, not bare names, so that callers can hand them straight to stat. A directory
// that cannot be opened gives the same empty list as one without entries.
std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> paths;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return paths;
    while (const dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            paths.push_back(dir + "/" + e->d_name);
    ::closedir(d);
    return paths;
}

// Collects findings in the order the paths are looked at. A path yields at most one finding per
// look, because the write rule is tried first and the read rules only when it does not apply.
class Findings {
public:
    // Both rules on one path; `holds` names what others must not read (nullptr: nothing, the
    // path is trusted but not secret). Returns whether the path is a directory.
    bool look(const std::string &path, const char *holds) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return false; // what is missing is reported where it is needed
        const std::string mode = mode_text(st.st_mode);
        const bool dir = S_ISDIR(st.st_mode);
        // For a directory either bit is enough: read lists the names, execute lets a user reach a
        // name already known. So a directory of mode 0751 counts as open, while a file counts only
        // through its read bit.
        const bool open = holds && (st.st_mode & (dir ? S_IROTH | S_IXOTH : S_IROTH));
        // Only this finding sets `refuse`. The advice depends on `holds`: a secret file of mode
        // 0666 gets o-rwx, since o-w alone would leave it readable, while a path with `holds` null
        // gets o-w and stays readable.
        if (st.st_mode & S_IWOTH)
            out_.push_back({path,
                            "can be written by any user (mode " + mode + "); remove that with chmod " +
                                (open ? "o-rwx " : "o-w ") + path,
                            true});
        else if (open && dir)
            out_.push_back({path, "is open to every local user (mode " + mode + "), but holds " + holds +
                                      "; close it with chmod o-rwx " + path});
        else if (open)
            out_.push_back({path, "is readable by every local user, but holds " + std::string(holds) +
                                      "; close it with chmod o-r " + path});
        // Callers use the result to decide whether to descend, so a missing path and a plain file
        // both answer false.
        return S_ISDIR(st.st_mode);
    }

    // A directory of the store, the directories in it (`subdirs`) and, when `deep`, every entry
    // in those.
    void store(const std::string &dir, const char *holds, const char *entries_hold, bool subdirs, bool deep) {
        if (!look(dir, holds))
            return;
        for (const std::string &entry : entries_of(dir)) {
            struct stat st {};
            if (::stat(entry.c_str(), &st) != 0)
                continue;
            // With `subdirs`, each directory is judged even in a shallow run, and its entries only
            // when `deep`. Without it, a directory found here is treated like a file: judged when
            // `deep`, never entered.
            if (S_ISDIR(st.st_mode) && subdirs) {
                if (look(entry, entries_hold) && deep)
                    for (const std::string &inner : entries_of(entry))
                        look(inner, entries_hold);
            } else if (deep) {
                look(entry, entries_hold);
            }
        }
    }

    // Moves the list out, so it is called once, after the last look.
    std::vector<TrustFinding> take() { return std::move(out_); }

private:
    std::vector<TrustFinding> out_;
};

} // namespace

std::string trusted_certificate_file(const std::string &base) {
    std::string name;
    // There is no break: a later line of the same keyword overwrites an earlier one, so the last
    // value counts. Keywords are compared without regard to case.
    for (auto &[key, value] : ini_section_values(base + "/CORVANE.INI", "CorvaneP"))
        if (strcasecmp(key.c_str(), "SSL_CERTFILE") == 0)
            name = value;
    // An empty name has no separator either, so without this return it would pass the bare-name
    // test below and become the base directory itself.
    if (name.empty())
        return name;
    // Tested before the separators, because the colon of "base:" would otherwise make the value
    // look like a path to be used as written.
    if (strncasecmp(name.c_str(), "base:", 5) == 0)
        return base + "/" + name.substr(5);
    // "server.pem" becomes BASE/server.pem. A value with a slash, a backslash or a colon, such as
    // "/etc/ssl/server.pem", is returned unchanged.
    if (name.find_first_of("/\\:") == std::string::npos)
        return base + "/" + name;
    return name;
}

std::string configured_log_file(const std::string &base) {
    std::string name;
    for (auto &[key, value] : ini_section_values(base + "/CORVANE.INI", "CorvaneP"))
        if (strcasecmp(key.c_str(), "LOGFILE") == 0)
            name = value;
    return log_file_path(base, name);
}

std::string log_file_path(const std::string &base, const std::string &name) {
    if (strncasecmp(name.c_str(), "base:", 5) == 0)
        return base + "/" + name.substr(5);
    if (strncasecmp(name.c_str(), "local:", 6) == 0)
        return resolve_local_dir(base) + "/" + name.substr(6);
    // Unlike a certificate name, a bare name is not placed in the base directory. It stays
    // relative, and so does an empty one, which callers read as "no log file".
    return name;
}

std::string log_file_problem(const std::string &path, const Account *server) {
    if (path.empty())
        return "";
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const size_t slash = path.rfind('/');
    // The directory part: "/var/log/p.log" gives "/var/log", "/p.log" gives "/", and a name
    // without a slash gives the current directory.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (exists && !S_ISREG(st.st_mode))
        return "is not a regular file";
    // When the file is missing this second stat refills `st` with the directory's data. The
    // permission test further down relies on that: `st` then describes whatever has to be
    // writable.
    if (!exists && ::stat(dir.c_str(), &st) != 0)
        return "cannot be created: " + dir + ": " + std::strerror(errno);
    // This part judges by owner, group and mode alone, so a process running as another user can
    // ask on behalf of `server`.
    if (server) {
        // Every directory on the way must let the server's user through.
        for (size_t at = path.find('/', 1); at != std::string::npos && at <= dir.size(); at = path.find('/', at + 1)) {
            // For "/var/log/p.log" the loop tests "/var" and then "/var/log". The search starts at
            // index 1, so the leading slash does not produce an empty name.
            struct stat up {};
            const std::string above = path.substr(0, at);
            if (::stat(above.c_str(), &up) == 0 && !can_access(*server, up.st_uid, up.st_gid, up.st_mode, 1))
                return "cannot be reached: the server's user " + server->name + " cannot enter " + above;
        }
        // The number is a set of permission bits: 2 is write, enough to append to an existing
        // file. Creating one needs 3, write and search, on the directory.
        if (!can_access(*server, st.st_uid, st.st_gid, st.st_mode, exists ? 2 : 3))
            return exists ? "cannot be written by the server's user " + server->name + " (mode " +
                                mode_text(st.st_mode) + ")"
                          : "cannot be created: the server's user " + server->name + " cannot write " + dir;
    }
    // The system's answer is about the calling process, so it is asked only when that process is
    // the user in question. AT_EACCESS makes it use the effective ids, which are the ones that
    // count when a file is opened.
    if ((!server || ::geteuid() == server->uid) &&
        ::faccessat(AT_FDCWD, (exists ? path : dir).c_str(), W_OK, AT_EACCESS) != 0)
        return exists ? "cannot be written: " + std::string(std::strerror(errno))
                      : "cannot be created in " + dir + ": " + std::strerror(errno);
    return "";
}

std::string log_file_status(const std::string &base) {
    const std::string path = configured_log_file(base);
    const std::string why = log_file_problem(path, nullptr);
    return why.empty() ? why : "the general log file " + path + " " + why;
}

std::vector<TrustFinding> trusted_files_findings(const std::string &base, bool deep) {
    Findings f;
    // The base directory counts as holding something private, so a mode of 0755 gives a warning
    // and 0777 a refusal.
    f.look(base, "the server's files");
    for (const char *name : {"CORVANE.INI", "CORVANEP.ACL", "POP3.PRO", "POPALIAS.COR"})
        f.look(base + "/" + name, nullptr);
    f.look(base + "/CORVANE.USR", "the users' passwords");
    if (const std::string certificate = trusted_certificate_file(base); !certificate.empty())
        f.look(certificate, "the private key");
    // An extension runs inside the server: the library and the directory it lies in.
    for (const std::string &extension : events_configured(base + "/CORVANE.INI")) {
        // The directory matters as much as the library: whoever can write to it can put another
        // file under the same name, whatever the library's own mode.
        const size_t slash = extension.rfind('/');
        if (slash == std::string::npos)
            continue; // found through the loader's own search path
        f.look(extension, nullptr);
        f.look(slash == 0 ? "/" : extension.substr(0, slash), nullptr);
    }
    // Maildrops are directories below MAIL, so they are judged in a shallow run too. For QUEUE
    // `subdirs` is false, and a shallow run reports on the queue directory alone.
    f.store(base + "/MAIL", "the users' mail", "mail", true, deep);
    f.store(base + "/QUEUE", "the mail queue", "mail", false, deep);
    const std::string local = resolve_local_dir(base);
    // When both are the same directory it has been judged above, and a second look would report it
    // twice.
    if (local != base)
        f.look(local, "the console's login link and the logs");
    f.look(local + "/SCRATCH", "mail being worked on");
    return f.take();
}

bool trusted_files_serve_check(const std::string &base, std::string &error) {
    std::vector<TrustFinding> findings = trusted_files_findings(base, false);
    // Refusals are sought in a pass of their own before anything is printed, so a start that is
    // refused shows its error without warnings in front of it.
    for (const TrustFinding &finding : findings)
        if (finding.refuse) {
            error = "refusing to serve: " + finding.path + " " + finding.text;
            return false;
        }
    for (const TrustFinding &finding : findings)
        console_host(Priority::Warning, "Warning: " + finding.path + " " + finding.text);
    return true;
}

bool root_may_run_sendmail(const std::string &ini, const std::string &ini_others, const std::string &program,
                           std::string &run, std::string &why) {
    std::string who;
    char resolved[PATH_MAX];
    if (!ini_others.empty()) {
        // The file itself, or the first directory above it that others control.
        const bool itself = ini_others.compare(0, ini.size() + 2, ini + " (") == 0;
        why = "refusing to run " + program + " as root: " +
              (itself ? ini_others + " names it and" : ini + " names it, and " + ini_others) +
              " is not root's alone; keep the settings and their directories to root, or name the server's "
              "user in [Host] User";
        return false;
    }
    if (!::realpath(program.c_str(), resolved)) {
        why = "refusing to run " + program + " as root: " + program + ": " + std::strerror(errno);
        return false;
    }
    // Judges the resolved path rather than the configured name, so that what is checked is what
    // the caller is given in `run`.
    if (!controlled_only_by(resolved, 0, 0, who)) {
        why = "refusing to run " + program + " as root: " + who + " is not root's alone; install it where only "
              "root can change it, or name the server's user in [Host] User";
        return false;
    }
    // Set only on success; on each refusal `run` keeps what the caller had in it and `why` is
    // filled instead.
    run = resolved;
    return true;
}

} // namespace host
