/* The recipient map: while a remote MTA is still connected, the local MTA (Postfix, through
 * its socketmap table client) asks whether a recipient exists, so that an unknown one is
 * refused at RCPT instead of accepted and bounced later. Lookups go through
 * recipient_lookup (mail/mail_services.h), the lookup `corvane deliver` delivers by: users
 * and login aliases, live after every change of the user list or the alias file.
 *
 * Settings, in a [Recipients] section of CORVANE.INI (no Socket: no map):
 *   Socket : recipients.sock   # in the host's local directory unless a full path
 *   Clients : postfix          # users that may ask, besides root and the server's user
 *   Delimiter : +              # the MTA's recipient_delimiter, when it has one
 *
 * Protocol (Postfix socketmap_table(5)): each request is a netstring "recipient <name>",
 * answered by a netstring "OK <name>", "NOTFOUND ", "TEMP <reason>" or "PERM <reason>";
 * a connection may carry many requests.
 * Security: a Unix socket; every connection's peer credentials (SO_PEERCRED) are checked
 * against root, the server's user and Clients, others are closed unanswered and logged. The
 * answer says only whether a name receives mail, which the MTA's RCPT reply tells anyone
 * anyway (the value is the name asked, never an alias's user). Requests are bounded in size
 * (kMaxRequest) and time; at most kMaxClients connections; one thread of its own, which never
 * waits for a client, and never holds the host's thread or a session.
 */
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host_unix_service.h"
#include "mail_services.h"

namespace host {

struct RecipientMapSettings {
    std::string socket;                         // the socket's path; empty: no map
    std::vector<std::string> clients{"postfix"}; // user names allowed to ask
    std::string delimiters; // the MTA's recipient_delimiter: "bob+tag" is bob's, as deliver's USER is
};
// Reads [Recipients] of `ini_path`; a relative Socket is below `local_dir`. False with
// `error` for a setting that cannot be used.
[[nodiscard]] bool recipient_map_settings(const std::string &ini_path, const std::string &local_dir,
                                          RecipientMapSettings &out, std::string &error);

using RecipientLookup = std::function<RecipientAnswer(std::string_view name, std::string &user, std::string &error)>;
// `lookup`, and for an unknown local part (no '@') holding one of `delimiters` after its
// first character, `lookup` of the part before the first of them.
[[nodiscard]] RecipientLookup without_extension(RecipientLookup lookup, std::string delimiters);
// The reply (without its netstring frame) to one request payload "map key".
[[nodiscard]] std::string recipient_map_reply(std::string_view request, const RecipientLookup &lookup);

class RecipientMapServer {
public:
    static constexpr size_t kMaxRequest = 2048;  // a request's payload, in bytes
    static constexpr int kMaxClients = 256;      // connections at once (an MTA keeps a few)
    static constexpr int kRequestSeconds = 10;   // to finish a request once begun
    static constexpr int kIdleSeconds = 120;     // an idle connection is closed after this

    RecipientMapServer() = default;
    ~RecipientMapServer();
    RecipientMapServer(const RecipientMapServer &) = delete;
    RecipientMapServer &operator=(const RecipientMapServer &) = delete;

    // Creates the socket at `path` (mode 0666: the peer check decides), allowing root, this
    // process's user and `allowed`. A stale socket is replaced; a live one (a server answers)
    // or another kind of file refuses. False with `error` naming the path and the reason.
    [[nodiscard]] bool bind(const std::string &path, const std::vector<uid_t> &allowed, std::string &error);
    // Answers with `lookup` on a thread of its own; `log` gets refusals and failures.
    void start(RecipientLookup lookup, std::function<void(const std::string &line)> log);
    // Stops the thread, closes every connection and removes the socket file.
    void stop();

private:
    void run();

    std::vector<uid_t> allowed_;
    RecipientLookup lookup_;
    std::function<void(const std::string &)> log_;
    UnixService service_; // last: stopped (its thread joined) before the members it uses go
};

// `serve`'s start-up: reads the settings, and when a map is configured binds and starts it
// and says so on the console ("Recipient lookups (socketmap) on PATH for ..."). False with
// the reason when a configured map cannot be served.
[[nodiscard]] bool recipient_map_start(const std::string &ini_path, const std::string &local_dir,
                                       RecipientMapServer &server, std::string &error);

} // namespace host
