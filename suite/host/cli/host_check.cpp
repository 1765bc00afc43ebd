/* `corvane check`: an offline look at a base directory for what would hurt a running server:
 * files and directories the server's user (the owner of the base directory) does not own or
 * cannot use, what the server trusts that other users can change or read (the rules `serve`
 * applies at start-up, host_trusted_files.h, here down to every file of the maildrops and the
 * queue), [CorvaneP] values the server cannot use (host_setting_checks.h, the checks serve and
 * ctl set apply), a certificate that cannot be read, loaded with its key or has expired, and an
 * MTA sendmail the queue cannot run, or would not run as root (no [Host] User) because others
 * than root control it or the settings (root_may_run_sendmail). Prints one line per problem and
 * exits 1 when there is any, 0 otherwise; warnings (plaintext logins open to other machines,
 * TLS asked for without a certificate, a certificate that expires within 30 days) are printed
 * too but do not fail the check. Changes nothing.
 */
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host_user_sources.h"
#include "host_check_plaintext.h"
#include "host_commands.h"
#include "host_ini.h"
#include "host_privileges.h"
#include "host_setting_checks.h"
#include "host_trusted_files.h"
#include "mail_owner.h"
#include "mail_services.h"
#include "host_setting_table.h"

namespace host {
namespace {

constexpr unsigned kRead = 4, kWrite = 2, kSearch = 1;

class Checker {
public:
    Checker(std::string base, Account server) : base_(std::move(base)), server_(std::move(server)) {}

    // Owner and use of one entry; `want` is what the server needs of it.
    void entry(const std::string &path, unsigned want) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                problem(path, std::string("cannot be examined: ") + std::strerror(errno));
            return;
        }
        if (server_.uid != 0 && st.st_uid != server_.uid)
            problem(path, "owned by " + account_name(st.st_uid) + ", not by the server's user " + server_.name);
        if (!can_access(server_, st.st_uid, st.st_gid, st.st_mode, want))
            problem(path, std::string("the server's user ") + server_.name + " cannot " +
                              verbs(want, S_ISDIR(st.st_mode)));
    }

    // A directory and every entry in it (one level), as the server uses them.
    void directory(const std::string &dir, unsigned dir_want, unsigned file_want, bool recurse_dirs) {
        entry(dir, dir_want);
        DIR *d = ::opendir(dir.c_str());
        if (!d)
            return;
        std::vector<std::string> names;
        while (dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
        for (const auto &n : names) {
            std::string path = dir + "/" + n;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode) && recurse_dirs)
                directory(path, dir_want, file_want, false);
            else
                entry(path, S_ISDIR(st.st_mode) ? dir_want : file_want);
        }
    }

    // What other users can change or read of what the server trusts.
    void trusted(const std::vector<TrustFinding> &findings) {
        for (const TrustFinding &finding : findings)
            problem(finding.path, finding.text);
    }

    void certificate(const std::string &path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            problem(path, std::string("the certificate cannot be read: ") + std::strerror(errno));
            return;
        }
        if (!can_read(server_, st.st_uid, st.st_gid, st.st_mode) || !path_searchable(path))
            problem(path, "the server's user " + server_.name + " cannot read the certificate");
        // Read as the server's handshakes read it (one loader for both).
        const CertificateState state = certificate_state(path);
        if (state.no_certificate)
            problem(path, "holds no PEM certificate");
        else if (state.no_key)
            problem(path, "holds no PEM private key (the server reads both from this file)");
        else if (state.key_mismatch)
            problem(path, "the private key does not match the certificate (the server refuses it)");
        else if (!state.usable)
            problem(path, "the certificate cannot be used: " + state.reason);
        const time_t now = std::time(nullptr);
        if (const std::string expiry = certificate_expiry_text(state, now); state.expired(now))
            problem(path, "the certificate " + expiry + " (clients refuse it)");
        else if (!expiry.empty())
            warning(path + ": the certificate " + expiry);
    }

    // A setting's value the server cannot use (a problem) or one it works around (a warning).
    void setting(const SettingFinding &finding, const std::string &ini) {
        if (finding.problem)
            problem(ini, finding.text);
        else
            warning(ini + ": " + finding.text);
    }

    // The general log file: without it the module's lines reach the console only.
    void log_file(const std::string &path) {
        if (const std::string why = log_file_problem(path, &server_); !why.empty())
            problem(path, "the general log file " + why);
    }

    // A program the server runs: present, and executable for the server's user.
    void program(const std::string &path, const char *what) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            problem(path, std::string(what) + " cannot be run: " + std::strerror(errno));
        else if (!S_ISREG(st.st_mode) || !can_access(server_, st.st_uid, st.st_gid, st.st_mode, kSearch) ||
                 !path_searchable(path))
            problem(path, std::string(what) + " cannot be run by the server's user " + server_.name);
    }

    // The sendmail a server left running as root (no [Host] User) would not run: a problem when
    // the server's user is root, else a warning for the case that root starts `serve`.
    void sendmail_as_root(const std::string &path, const std::string &why) {
        const std::string text = "serve running as root (no [Host] User) holds remote mail in the queue: " + why;
        if (server_.uid == 0)
            problem(path, text);
        else
            warning(path + ": " + text);
    }

    // A risk the administrator may have chosen: reported, but not a failure of the check.
    void warning(const std::string &what) { warnings_.push_back("warning: " + what); }

    // The user sources: their settings usable, the directory reachable with the service bind
    // and a sample search answering, PAM's service file present.
    void user_sources(const std::string &ini) {
        UserSourceSettings settings;
        std::string error;
        if (!user_sources_settings(ini, settings, error)) {
            problem(ini, error);
            return;
        }
        std::string names;
        for (UserSourceKind kind : settings.sources)
            names += (names.empty() ? "" : ", ") + std::string(user_source_name(kind));
        std::printf("user sources: %s\n", names.c_str());
        users_configure(settings);
        for (UserSourceKind kind : settings.sources) {
            if (kind == UserSourceKind::ldap) {
                std::vector<DirectoryStep> steps;
                (void)directory_check(steps);
                for (const DirectoryStep &step : steps) {
                    if (step.ok)
                        std::printf("directory: %s\n", step.text.c_str());
                    else
                        problem("[LDAP] " + settings.ldap.uri, step.text);
                }
                bool clear = !settings.ldap.start_tls;
                for (const std::string &uri : ini_names(settings.ldap.uri))
                    clear = clear && strncasecmp(uri.c_str(), "ldap://", 7) == 0;
                if (clear && !settings.ldap.compare)
                    warning("[LDAP] URI " + settings.ldap.uri +
                            ": logins are checked by binding over a connection without TLS, so passwords cross "
                            "the network in clear; use ldaps:// or StartTLS : yes");
            } else if (kind == UserSourceKind::pam) {
                const std::string file = "/etc/pam.d/" + settings.pam.service;
                struct stat st {};
                if (::stat(file.c_str(), &st) != 0)
                    warning("[PAM] Service " + settings.pam.service + ": " + file +
                            " does not exist, so PAM applies its \"other\" service (docs/users.md has a sample)");
            }
        }
        users_configure(UserSourceSettings{});
    }

    int report() const {
        for (const auto &line : problems_)
            std::printf("%s\n", line.c_str());
        for (const auto &line : warnings_)
            std::printf("%s\n", line.c_str());
        if (problems_.empty() && !warnings_.empty())
            std::printf("no problems found in %s, but %zu warning%s\n", base_.c_str(), warnings_.size(),
                        warnings_.size() == 1 ? "" : "s");
        else if (problems_.empty())
            std::printf("no problems found in %s\n", base_.c_str());
        else
            std::printf("%zu problem%s found in %s\n", problems_.size(), problems_.size() == 1 ? "" : "s",
                        base_.c_str());
        return problems_.empty() ? 0 : 1;
    }

private:
    void problem(const std::string &path, const std::string &what) { problems_.push_back(path + ": " + what); }

    // Every directory above `path` lets the server's user through.
    bool path_searchable(const std::string &path) const {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            struct stat st {};
            if (::stat(path.substr(0, slash).c_str(), &st) != 0 ||
                !can_access(server_, st.st_uid, st.st_gid, st.st_mode, kSearch))
                return false;
        }
        return true;
    }

    static std::string verbs(unsigned want, bool dir) {
        std::string text;
        auto add = [&](const char *v) { text += (text.empty() ? "" : ", ") + std::string(v); };
        if (want & kRead)
            add(dir ? "list it" : "read it");
        if (want & kWrite)
            add(dir ? "create files in it" : "write it");
        if (want & kSearch)
            add("enter it");
        return text;
    }

    std::string base_;
    Account server_;
    std::vector<std::string> problems_;
    std::vector<std::string> warnings_;
};

uid_t owner_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

} // namespace

int run_check(const std::string &base) {
    std::string error;
    configure_server_user(base + "/CORVANE.INI");
    Account server;
    if (!server_account(base, server, error))
        return fail(error);
    std::printf("server's user: %s (%s)\n", server.name.c_str(),
                server.uid == owner_of(base) ? ("the owner of " + base).c_str() : "[Host] User");
    Checker check(base, server);
    const unsigned rwx = kRead | kWrite | kSearch;
    check.entry(base, rwx);
    for (const char *name : {"CORVANE.INI", "CORVANE.USR", "CORVANEP.ACL", "POP3.PRO", "POPALIAS.COR"})
        check.entry(base + "/" + name, kRead | kWrite);
    check.directory(base + "/MAIL", rwx, kRead | kWrite, true);
    check.directory(base + "/QUEUE", rwx, kRead | kWrite, false);
    check.entry(base + "/SCRATCH", rwx);
    check.trusted(trusted_files_findings(base, true));

    for (const SettingFinding &finding : setting_findings(base + "/CORVANE.INI"))
        check.setting(finding, base + "/CORVANE.INI");
    if (const std::string certfile = trusted_certificate_file(base); !certfile.empty())
        check.certificate(certfile);
    check.log_file(configured_log_file(base));
    std::string sendmail = QueueSettings{}.sendmail;
    bool remote = true;
    for (auto &[key, value] : ini_section_values(base + "/CORVANE.INI", "Queue")) {
        if (host_key_is(key, host_key("Queue", "Sendmail")))
            sendmail = value;
        else if (host_key_is(key, host_key("Queue", "Remote")))
            remote = strcasecmp(value.c_str(), "N") != 0;
    }
    if (remote)
        check.program(sendmail, "the MTA's sendmail (XMIT to remote recipients)");
    RunAs run_as;
    std::string ini_others, run, why;
    struct stat program {};
    if (controlled_only_by(base + "/CORVANE.INI", 0, 0, ini_others))
        ini_others.clear();
    if (remote && ::stat(sendmail.c_str(), &program) == 0 && privileges_config(base + "/CORVANE.INI", run_as, error) &&
        run_as.user.empty() && !root_may_run_sendmail(base + "/CORVANE.INI", ini_others, sendmail, run, why))
        check.sendmail_as_root(sendmail, why);
    for (const std::string &line : plaintext_login_warnings(base))
        check.warning(line);
    check.user_sources(base + "/CORVANE.INI");
    return check.report();
}

} // namespace host
