/* `corvane user`: user administration through the host's mail services. Passwords come from
 * standard input (or a no-echo prompt on a terminal), never from the command line, and are
 * wiped from memory after use.
 * Security: the password is never echoed, logged or kept beyond the call.
 */
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host_commands.h"
#include "mail_services.h"
#include "mail_user_sources.h"

namespace host {
namespace {

constexpr size_t kMaxPassword = 1024;

void wipe(std::string &secret) {
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// One line from `in` without its line end; false at EOF before any character or when the
// line is longer than kMaxPassword.
bool read_secret_line(FILE *in, std::string &out) {
    out.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (out.size() >= kMaxPassword)
            return false;
        out += static_cast<char>(c);
    }
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return any;
}

bool prompt_no_echo(const char *prompt, std::string &out) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    bool restore = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = read_secret_line(stdin, out);
    if (restore)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return ok;
}

bool read_password(std::string &password, std::string &error) {
    if (!::isatty(STDIN_FILENO)) {
        if (!read_secret_line(stdin, password)) {
            error = "no password on standard input (or longer than 1024 characters)";
            return false;
        }
    } else {
        std::string again;
        bool ok = prompt_no_echo("Password: ", password) && prompt_no_echo("Again: ", again);
        bool same = ok && password == again;
        wipe(again);
        if (!same) {
            wipe(password);
            error = ok ? "the passwords differ" : "no password given";
            return false;
        }
    }
    if (password.empty()) {
        error = "empty password refused";
        return false;
    }
    return true;
}

// Which source answered for `name` and what it mapped. 0 found, 1 unknown, 75 when a source
// could not be asked (as `deliver` says it).
int show_user(const std::string &name) {
    UserShown shown;
    std::string error;
    switch (users_show(name, shown, error)) {
    case 0: break;
    case 1: return fail("no such user: " + name);
    default: fail("cannot tell now whether " + name + " is a user: " + error); return 75;
    }
    std::printf("user: %s\nsource: %s\nmaildrop: %s\n", shown.name.c_str(), shown.source.c_str(),
                shown.maildrop.c_str());
    if (!shown.entry.empty())
        std::printf("entry: %s\n", shown.entry.c_str());
    if (!shown.addresses.empty()) {
        std::string list;
        for (const std::string &a : shown.addresses)
            list += (list.empty() ? "" : ", ") + a;
        std::printf("addresses: %s\n", list.c_str());
    }
    return 0;
}

} // namespace

int run_user(const std::string &base, const std::string &action, const std::string &name, bool apop) {
    std::string error;
    if (!open_base(base, error))
        return fail(error);
    if (action == "list") {
        std::vector<UserInfo> users;
        if (!users_list(users, error))
            return fail(error);
        for (const UserInfo &u : users)
            std::printf("%s%s\n", u.name.c_str(), u.apop ? " (apop)" : "");
        return 0;
    }
    if (name.empty())
        return fail("user " + action + " needs a user name");
    if (action == "show")
        return show_user(name);

    // A name that cannot be a user is refused before the password is asked for.
    if (action == "add" && !new_user_name_usable(name, error))
        return fail(error);
    std::string password;
    if (!read_password(password, error))
        return fail(error);
    bool ok = action == "add" ? users_add(name, password, apop, error) : users_passwd(name, password, apop, error);
    wipe(password);
    return ok ? 0 : fail(error);
}

} // namespace host
