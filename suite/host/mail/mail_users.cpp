/* Users and passwords: the administrator's add/passwd/del/list, and the host services that
 * check a password, hand out an APOP secret, look up a local user and name a user's maildrop.
 * Security: passwords are stored as crypt(3) hashes unless a recoverable APOP secret is asked
 * for; comparisons take constant time; no password is ever logged or echoed in an error.
 */
#include <crypt.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "mail_credentials.h"
#include "mail_internal.h"
#include "mail_services.h"

namespace host {
using namespace mail_detail;

namespace {

constexpr size_t kApopMax = 95; // VerifyUserPassword mode 2 fills a 96-byte buffer

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// crypt_data is about 32 KiB: far too large for a session thread's stack.
struct CryptScratch {
    std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
    ~CryptScratch() { explicit_bzero(data.get(), sizeof *data); }
};

bool hash_password(const std::string &password, std::string &hash) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No prefix: the library's preferred method (yescrypt on current systems); SHA-512 when
    // the library has no preference.
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting) &&
        !crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting))
        return false;
    CryptScratch scratch;
    const char *out = crypt_rn(password.c_str(), setting, scratch.data.get(), sizeof *scratch.data);
    if (!out || out[0] == '*' || out[0] == '\0')
        return false;
    hash = out;
    return true;
}

// A setting of the preferred method, for checks that have no hash of their own to run.
const std::string &dummy_setting() {
    static const std::string setting = [] {
        char buf[CRYPT_GENSALT_OUTPUT_SIZE];
        if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, buf, sizeof buf) &&
            !crypt_gensalt_rn("$6$", 0, nullptr, 0, buf, sizeof buf))
            return std::string();
        return std::string(buf);
    }();
    return setting;
}

std::atomic<uint64_t> hashes_run{0};
std::atomic<uint64_t> cache_hits{0};
std::atomic<uint64_t> cache_misses{0};

// One full hash of `password` under `setting` (a stored hash or the dummy setting), holding a
// slot of the hash gate meanwhile. True when the result equals `want`.
bool hash_matches(const char *password, const std::string &setting, const std::string *want) {
    HashGate::Slot slot(hash_gate());
    hashes_run.fetch_add(1, std::memory_order_relaxed);
    CryptScratch scratch;
    const char *out =
        setting.empty() ? nullptr : crypt_rn(password, setting.c_str(), scratch.data.get(), sizeof *scratch.data);
    return want && out && out[0] != '*' && same_secret(out, *want);
}

// Every failed check runs one full hash, so that an unknown user or an APOP user cannot be
// told from a user with a hashed password by the time a wrong password takes (USER answers
// alike too), and guessing stays as slow as the stored hash makes it. A success is cheap
// when it can be: a password stored recoverably is compared as it stands, and a hashed one
// proven in the last minutes is answered from the credentials cache, whose tag binds the
// stored hash (so `user passwd`, `user del` or another process's edit end it at once).
bool check_password(const UserRecord *user, const char *password) {
    bool hashed = user && user->scheme == kSchemeCrypt && !user->secret.empty() && user->secret[0] != '*';
    CredentialCache &cache = credential_cache();
    // The tag is made and looked up for every check, known user or not, so that no failure
    // skips a step another failure takes.
    static const std::string nobody;
    const std::string &key = hashed ? user->name : nobody;
    auto tag = cache.tag(key, hashed ? std::string_view(user->secret) : std::string_view(), password);
    if (cache.holds(key, tag) && hashed) {
        cache_hits.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (hashed)
        cache_misses.fetch_add(1, std::memory_order_relaxed);
    if (user && user->scheme == kSchemeApop && same_secret(user->secret, password))
        return true;
    bool ok = hash_matches(password, hashed ? user->secret : dummy_setting(), hashed ? &user->secret : nullptr);
    if (ok)
        cache.remember(key, tag);
    return ok;
}

// The stored form of a new password, or false with the reason.
bool make_secret(const std::string &password, bool apop, UserRecord &user, std::string &error) {
    if (password.empty()) {
        error = "empty password refused";
        return false;
    }
    if (password.find('\0') != std::string::npos) {
        error = "password holds a NUL byte";
        return false;
    }
    if (apop) {
        if (password.size() > kApopMax) {
            error = "APOP password longer than 95 characters";
            return false;
        }
        if (password.find_first_of("\r\n") != std::string::npos) {
            error = "APOP password holds a line break";
            return false;
        }
        user.scheme = kSchemeApop;
        user.secret = password;
        return true;
    }
    user.scheme = kSchemeCrypt;
    if (!hash_password(password, user.secret)) {
        error = "cannot hash the password";
        return false;
    }
    return true;
}

} // namespace

void mail_set_password_hash_limit(int limit) { hash_gate().set_limit(limit); }

PasswordCheckCounts mail_detail::password_check_counts() {
    return {hashes_run.load(std::memory_order_relaxed), cache_hits.load(std::memory_order_relaxed),
            cache_misses.load(std::memory_order_relaxed)};
}

CredentialCacheCounts mail_credential_cache_counts() {
    return {cache_hits.load(std::memory_order_relaxed), cache_misses.load(std::memory_order_relaxed)};
}

// ---- Host services --------------------------------------------------------------------------

int hs_GetUserMailDirectory(char *buffer, const char *user, int) noexcept {
    try {
        if (!buffer)
            return 0;
        buffer[0] = '\0';
        if (!user)
            return 0;
        UserRecord record;
        std::string error;
        if (lookup_user(user, record, error) != UserAnswer::found)
            return 0;
        std::string dir = user_maildrop(record);
        if (dir.empty() || dir.size() > 255)
            return 0;
        copy_out(buffer, 256, dir);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Mode 1 answers 1 without a proof in one case: a source needed for the name could not be
// reached. The module would count a 0 as the user's password failure (and blacklist the
// client after a few), so the refusal is moved to the mailbox grant that follows on this
// thread, which is then refused whatever happens in between: the client is told its mailbox
// is unavailable and may try again later, and nothing of the session is opened.
int hs_VerifyUserPassword(const char *user, int, char *text, int mode) noexcept {
    try {
        if (!user || !text)
            return 0;
        if (mode == 2) {
            // A recoverable secret exists only in the user list.
            auto record = find_user(user);
            if (!record || record->scheme != kSchemeApop || record->secret.size() > kApopMax) {
                text[0] = '\0';
                return 0;
            }
            copy_out(text, 96, record->secret);
            explicit_bzero(record->secret.data(), record->secret.size());
            return 1;
        }
        if (mode != 1)
            return 0;
        forget_deferred_login();
        UserRecord record;
        std::string error;
        const UserAnswer answer = lookup_user(user, record, error);
        if (answer == UserAnswer::temporary) {
            defer_login(user, error);
            return 1;
        }
        bool ok = false;
        if (answer == UserAnswer::found && record.source != UserSource::file) {
            std::string password(text);
            const PasswordAnswer said = source_password(record, password, error);
            explicit_bzero(password.data(), password.size());
            if (said == PasswordAnswer::temporary) {
                defer_login(user, error);
                return 1;
            }
            ok = said == PasswordAnswer::right;
            // A wrong directory or PAM password pays the full hash an unknown name pays, so
            // that the time of a failure does not tell a directory user from no user.
            if (!ok)
                (void)check_password(nullptr, text);
        } else {
            ok = check_password(answer == UserAnswer::found ? &record : nullptr, text);
        }
        if (!record.secret.empty())
            explicit_bzero(record.secret.data(), record.secret.size());
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int hs_LookupLocalUser(const char *name, char *local_name, char *info) noexcept {
    try {
        if (!name)
            return 0;
        std::string_view who = name;
        auto at = who.rfind('@');
        if (at != std::string_view::npos) {
            if (!is_local_domain(who.substr(at + 1)))
                return 0;
            who = who.substr(0, at);
        }
        UserRecord record;
        std::string error;
        if (lookup_user(who, record, error) != UserAnswer::found)
            return 0;
        if (local_name)
            copy_out(local_name, 128, record.name);
        if (info)
            copy_out(info, 128,
                     record.source == UserSource::ldap  ? "directory user"
                     : record.source == UserSource::pam ? "system account"
                     : record.scheme == kSchemeApop     ? "local user (APOP)"
                                                        : "local user");
        return 1;
    } catch (...) {
        return 0;
    }
}

// ---- Administration -------------------------------------------------------------------------

bool users_add(const std::string &name, const std::string &password, bool apop, std::string &error) {
    try {
        if (!new_user_name_usable(name, error))
            return false;
        UserRecord user;
        user.name = name;
        if (!make_secret(password, apop, user, error))
            return false;
        bool ok = edit_user_list(
            [&](std::vector<UserListLine> &lines, std::string &err) {
                for (const auto &l : lines)
                    if (l.user && iequals(l.user->name, name)) {
                        err = "user " + l.user->name + " exists";
                        return false;
                    }
                if (user_maildrop(user).empty()) {
                    err = "cannot create the maildrop of " + name;
                    return false;
                }
                lines.push_back({{}, user});
                return true;
            },
            error);
        explicit_bzero(user.secret.data(), user.secret.size());
        return ok;
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

bool users_passwd(const std::string &name, const std::string &password, bool apop, std::string &error) {
    try {
        UserRecord fresh;
        if (!make_secret(password, apop, fresh, error))
            return false;
        bool ok = edit_user_list(
            [&](std::vector<UserListLine> &lines, std::string &err) {
                for (auto &l : lines)
                    if (l.user && iequals(l.user->name, name)) {
                        l.user->scheme = fresh.scheme;
                        l.user->secret = fresh.secret;
                        return true;
                    }
                err = "no such user: " + name;
                return false;
            },
            error);
        explicit_bzero(fresh.secret.data(), fresh.secret.size());
        return ok;
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

bool users_del(const std::string &name, std::string &error) {
    try {
        return edit_user_list(
            [&](std::vector<UserListLine> &lines, std::string &err) {
                for (auto it = lines.begin(); it != lines.end(); ++it)
                    if (it->user && iequals(it->user->name, name)) {
                        lines.erase(it);
                        return true;
                    }
                err = "no such user: " + name;
                return false;
            },
            error);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

bool users_list(std::vector<UserInfo> &out, std::string &error) {
    try {
        if (base_dir().empty()) {
            error = "mail services not initialised";
            return false;
        }
        std::vector<UserRecord> users;
        if (!read_user_list(users, error))
            return false;
        out.clear();
        for (auto &u : users)
            out.push_back({u.name, u.scheme == kSchemeApop});
        return true;
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
}

bool users_lookup(const std::string &name, UserInfo &out, std::string &error) {
    std::vector<UserInfo> users;
    if (!users_list(users, error))
        return false;
    for (const UserInfo &u : users)
        if (strcasecmp(u.name.c_str(), name.c_str()) == 0) {
            out = u;
            return true;
        }
    error = "no such user: " + name;
    return false;
}

} // namespace host
