/* [Users], [LDAP] and [PAM] of CORVANE.INI into the mail services' user sources, and the
 * bind password file under the host's rules for secret files.
 * Security: see host_user_sources.h; the password is wiped from the reading buffers and named
 * in no error text.
 */
#include "host_user_sources.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host_ini.h"
#include "host_privileges.h"
#include "host_setting_table.h"

namespace host {
namespace {

// Compares the whole string and ignores case, so "LDAP" matches "ldap" but "ldaps" does not.
bool is(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// Accepts a decimal number only if strtol consumed the whole value: "60" passes, while "60s"
// leaves `end` at the 's' and fails. On failure `out` keeps its old value, so a default there
// survives.
bool number(const std::string &value, int low, int high, int &out) {
    char *end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    long n = std::strtol(value.c_str(), &end, 10);
    // An empty value needs its own test, because strtol then leaves `end` on the terminating NUL
    // and returns 0, which would look like a valid 0.
    if (value.empty() || *end != '\0' || errno != 0 || n < low || n > high)
        return false;
    out = static_cast<int>(n);
    return true;
}

// Any other word returns false and leaves `out` alone; the caller turns that into an error instead
// of taking it as "no".
bool yes_no(const std::string &value, bool &out) {
    if (is(value, "yes") || is(value, "y") || value == "1") {
        out = true;
        return true;
    }
    if (is(value, "no") || is(value, "n") || value == "0") {
        out = false;
        return true;
    }
    return false;
}

// Checks the scheme of each URI, not its host or port, and stops at the first bad one. The list
// must hold at least one entry.
bool uris_usable(const std::string &uris, std::string &error) {
    std::vector<std::string> list = ini_names(uris);
    if (list.empty()) {
        error = "[LDAP] URI is missing (ldap://HOST or ldaps://HOST; several for failover)";
        return false;
    }
    for (const std::string &uri : list)
        if (strncasecmp(uri.c_str(), "ldap://", 7) != 0 && strncasecmp(uri.c_str(), "ldaps://", 8) != 0 &&
            strncasecmp(uri.c_str(), "ldapi://", 8) != 0) {
            error = "[LDAP] URI " + uri + " is not an ldap://, ldaps:// or ldapi:// URI";
            return false;
        }
    return true;
}

} // namespace

bool read_bind_password(const std::string &path, const std::string &ini, std::string &out, std::string &error) {
    out.clear();
    const std::string what = "the bind password file " + path;
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a link. O_NONBLOCK
    // keeps a FIFO with no writer from hanging the open before the file type is checked. The
    // checks on type, mode and owner use this descriptor, so they concern the very file that is
    // read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = errno == ELOOP ? what + " is a symbolic link" : "cannot read " + what + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Closes the descriptor and returns false, so every refusal up to the read must go through it.
    auto refuse = [&](const std::string &why) {
        ::close(fd);
        error = what + " " + why;
        return false;
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse("is not a regular file");
    // 077 covers all group and other bits: 0640 & 077 is 040 and is refused, while 0600 and 0400
    // give 0.
    if (st.st_mode & 077)
        return refuse("may be read or written by others (mode " + mode_text(st.st_mode) + "); make it 0600 with chmod 600 " + path);
    // The effective uid decides which ownership rule applies: root may read its own file or that
    // of the server's user, anyone else only their own.
    const uid_t me = ::geteuid();
    if (me == 0) {
        RunAs run_as;
        std::string ignored, who;
        // An error from privileges_config is dropped on purpose: without a usable user setting
        // this is false, and a file that is not root's is then refused below.
        const bool server_owns = st.st_uid != 0 && privileges_config(ini, run_as, ignored) && !run_as.user.empty() &&
                                 st.st_uid == run_as.uid;
        if (st.st_uid != 0 && !server_owns)
            return refuse("belongs to uid " + std::to_string(st.st_uid) +
                          "; read by root it must belong to root or to the server's user");
        // The file's own mode does not show who could put another file at its path, so the path is
        // checked too.
        if (st.st_uid == 0 && !controlled_only_by(path, 0, 0, who))
            return refuse("is root's, but " + who + " can replace it; root reads only what root alone controls");
        // Whoever can edit the settings chooses the file root opens, and could point it at some
        // other secret of root's.
        if (st.st_uid == 0 && !controlled_only_by(ini, 0, 0, who))
            return refuse("is root's, but " + who + " can change " + ini +
                          ", which names it; root reads it only when root alone controls both");
    } else if (st.st_uid != me) {
        return refuse("belongs to uid " + std::to_string(st.st_uid) + ", not to the user reading it (uid " +
                      std::to_string(me) + ")");
    }
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n < 0) {
        error = "cannot read " + what + ": " + std::strerror(errno);
        return false;
    }
    // Built from the byte count, not as a C string, so that an embedded NUL survives to be caught
    // below.
    std::string text(buffer, static_cast<size_t>(n));
    // explicit_bzero is used because the compiler may drop a plain memset on a buffer that is not
    // read again.
    explicit_bzero(buffer, sizeof buffer);
    // Stops at CR as well as LF, so "secret\r\n" gives "secret". Without a line end the result is
    // npos and substr takes the whole text.
    size_t end = text.find_first_of("\r\n");
    out = text.substr(0, end);
    explicit_bzero(text.data(), text.size());
    if (out.empty() || out.find('\0') != std::string::npos) {
        error = what + " holds no password on its first line";
        return false;
    }
    return true;
}

// Starts from the struct's defaults, so an absent key keeps its default. Sections are parsed first
// and rules that join several keys are checked afterwards, since keys may come in any order.
// Unknown keys are passed over. After a false return `out` may be partly filled and must not be
// used.
bool user_sources_settings(const std::string &ini, UserSourceSettings &out, std::string &error) {
    out = UserSourceSettings{};
    for (const auto &[key, value] : ini_section_values(ini, "Users")) {
        if (host_key_is(key, host_key("Users", "Sources"))) {
            // Drops the default list, and also the list of an earlier Sources line, so the last
            // one counts.
            out.sources.clear();
            for (const std::string &name : ini_names(value)) {
                UserSourceKind kind;
                if (is(name, "file"))
                    kind = UserSourceKind::file;
                else if (is(name, "ldap"))
                    kind = UserSourceKind::ldap;
                else if (is(name, "pam"))
                    kind = UserSourceKind::pam;
                else {
                    error = "[Users] Sources names " + name + "; the sources are file, ldap and pam";
                    return false;
                }
                // Fails while the settings are read, instead of accepting a source that this build
                // cannot serve.
                if (!user_source_built(kind)) {
                    error = std::string("[Users] Sources names ") + user_source_name(kind) +
                            ", which this build of corvane does not have";
                    return false;
                }
                // The first mention fixes the position: "ldap, file, ldap" becomes ldap, then
                // file.
                bool repeated = false;
                for (UserSourceKind k : out.sources)
                    repeated = repeated || k == kind;
                if (!repeated)
                    out.sources.push_back(kind);
            }
            if (out.sources.empty()) {
                error = "[Users] Sources names no source";
                return false;
            }
        } else if (host_key_is(key, host_key("Users", "Cache_Seconds")) &&
                   !number(value, 0, 86400, out.cache_seconds)) {
            // number() runs only when the key matched, and it has already stored a good value;
            // this branch is for the bad ones. 0 is allowed.
            error = "[Users] Cache_Seconds must be a number of seconds from 0 to 86400";
            return false;
        }
    }
    bool ldap = false, pam = false;
    for (UserSourceKind k : out.sources) {
        ldap = ldap || k == UserSourceKind::ldap;
        pam = pam || k == UserSourceKind::pam;
    }
    LdapSettings &l = out.ldap;
    // Neither value has a field of its own in LdapSettings, so they wait here until the whole
    // section has been read.
    std::string password_file, auth = "bind";
    for (const auto &[key, value] : ini_section_values(ini, "LDAP")) {
        if (host_key_is(key, host_key("LDAP", "URI")))
            l.uri = value;
        else if (host_key_is(key, host_key("LDAP", "Base")))
            l.base = value;
        else if (host_key_is(key, host_key("LDAP", "Scope")))
            l.scope = value;
        else if (host_key_is(key, host_key("LDAP", "Filter")))
            l.filter = value;
        else if (host_key_is(key, host_key("LDAP", "Address_Filter")))
            l.address_filter = value;
        else if (host_key_is(key, host_key("LDAP", "Bind_DN")))
            l.bind_dn = value;
        else if (host_key_is(key, host_key("LDAP", "Bind_Password_File")))
            password_file = value;
        else if (host_key_is(key, host_key("LDAP", "Auth")))
            auth = value;
        else if (host_key_is(key, host_key("LDAP", "StartTLS"))) {
            // StartTLS, Timeout and Pool_Size are checked as they are parsed, so a bad value is an
            // error even when ldap is not among the sources. The text settings are judged only if
            // it is.
            if (!yes_no(value, l.start_tls)) {
                error = "[LDAP] StartTLS must be yes or no";
                return false;
            }
        } else if (host_key_is(key, host_key("LDAP", "TLS_CA_File")))
            l.ca_file = value;
        else if (host_key_is(key, host_key("LDAP", "Login_Attribute")))
            l.login_attribute = value;
        else if (host_key_is(key, host_key("LDAP", "Mailbox_Attribute")))
            l.mailbox_attribute = value;
        else if (host_key_is(key, host_key("LDAP", "Mail_Attribute")))
            l.mail_attribute = value;
        else if (host_key_is(key, host_key("LDAP", "Timeout"))) {
            if (!number(value, 1, 300, l.timeout_seconds)) {
                error = "[LDAP] Timeout must be a number of seconds from 1 to 300";
                return false;
            }
        } else if (host_key_is(key, host_key("LDAP", "Pool_Size"))) {
            if (!number(value, 1, 64, l.pool_size)) {
                error = "[LDAP] Pool_Size must be a number from 1 to 64";
                return false;
            }
        }
    }
    if (ldap) {
        if (!uris_usable(l.uri, error))
            return false;
        // Rejoins the list with single spaces, the form in which libldap takes several URIs.
        std::string uris;
        for (const std::string &uri : ini_names(l.uri))
            uris += (uris.empty() ? "" : " ") + uri;
        l.uri = uris;
        if (l.base.empty()) {
            error = "[LDAP] Base is missing (the entry searches start at, e.g. ou=people,dc=example,dc=com)";
            return false;
        }
        if (!is(l.scope, "base") && !is(l.scope, "one") && !is(l.scope, "sub")) {
            error = "[LDAP] Scope must be base, one or sub";
            return false;
        }
        // The order matters: an empty filter already fails the search for %u, so front() is never
        // called on an empty string.
        if (l.filter.find("%u") == std::string::npos || l.filter.front() != '(') {
            error = "[LDAP] Filter must be a filter in parentheses holding %u, e.g. (uid=%u)";
            return false;
        }
        // This filter is optional; an empty one is accepted and skips the check.
        if (!l.address_filter.empty() && l.address_filter.find("%u") == std::string::npos) {
            error = "[LDAP] Address_Filter must hold %u, e.g. (mail=%u)";
            return false;
        }
        if (is(auth, "compare"))
            l.compare = true;
        else if (!is(auth, "bind")) {
            error = "[LDAP] Auth must be bind or compare";
            return false;
        }
        // A key present with an empty value has replaced the default, so emptiness is tested here.
        if (l.mailbox_attribute.empty() || l.login_attribute.empty()) {
            error = "[LDAP] Login_Attribute and Mailbox_Attribute must name attributes";
            return false;
        }
        if (!password_file.empty() && l.bind_dn.empty()) {
            error = "[LDAP] Bind_Password_File is set, but Bind_DN is not";
            return false;
        }
        // A DN without a password is refused because LDAP servers may treat a bind with an empty
        // password as anonymous and report success. With neither set, no password file is opened.
        if (!l.bind_dn.empty()) {
            if (password_file.empty()) {
                error = "[LDAP] Bind_DN " + l.bind_dn + " needs Bind_Password_File";
                return false;
            }
            // Comes after the other [LDAP] checks, so the secret is read only once the rest of the
            // section is acceptable. `ini` is passed along for the ownership rules.
            if (!read_bind_password(password_file, ini, l.bind_password, error))
                return false;
        }
    }
    for (const auto &[key, value] : ini_section_values(ini, "PAM")) {
        if (host_key_is(key, host_key("PAM", "Service")))
            out.pam.service = value;
        else if (host_key_is(key, host_key("PAM", "Minimum_UID"))) {
            // The field is unsigned but number() writes an int, so the value goes through `n`; the
            // lower limit of 1 makes the cast lossless.
            int n = 0;
            if (!number(value, 1, 2147483647, n)) {
                error = "[PAM] Minimum_UID must be a number above 0 (root never logs in)";
                return false;
            }
            out.pam.minimum_uid = static_cast<unsigned>(n);
        }
    }
    // Checked only when pam is a source. A slash would make the service a path instead of a plain
    // name.
    if (pam && (out.pam.service.empty() || out.pam.service.find('/') != std::string::npos)) {
        error = "[PAM] Service must name a file of /etc/pam.d";
        return false;
    }
    return true;
}

// Nothing reaches users_configure unless all sections were accepted, so a bad file leaves the
// current configuration alone.
bool configure_user_sources(const std::string &ini, std::string &error) {
    UserSourceSettings settings;
    if (!user_sources_settings(ini, settings, error))
        return false;
    users_configure(settings);
    // Must stay after users_configure, which still needs the password; this clears the copy held
    // here.
    explicit_bzero(settings.ldap.bind_password.data(), settings.ldap.bind_password.size());
    return true;
}

} // namespace host
