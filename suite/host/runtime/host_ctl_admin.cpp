/* kick, blacklist and locks: a session is ended by shutting its connection down, so that the
 * module ends it through its own abort path (no update, maildrop released, close line
 * logged), and the answer waits for that end; the abuse lists are the module's, reached
 * through its keyed interface.
 */
#include "host_ctl_admin.h"

#include <sstream>

#include "host_console.h"
#include "host_objects.h"
#include "platform/tcpip_service.h"

namespace host {
namespace {

using nlohmann::json;

// How long kick waits for the session to run its end (update, maildrop, log line).
constexpr int kKickEndMs = 10000;

json failure(const std::string &error) { return {{"ok", false}, {"error", error}}; }

json kick(const json &request) {
    auto it = request.find("session");
    if (it == request.end() || !it->is_number_integer())
        return failure("kick needs a session number (see `corvane ctl sessions`)");
    const int number = it->get<int>();
    for (const SessionItem &s : objects_sessions())
        if (s.number == number) {
            if (s.connection == 0 || tcp_abort_connection(s.connection) != 1)
                return failure("session " + std::to_string(number) + " has no live connection");
            console_emit("[main]", "Session " + std::to_string(number) + " (" +
                                       (s.username.empty() ? "-" : s.username) + " from " + s.ip_address +
                                       ") ended by the administrator",
                         Priority::Notice);
            // Answered once the session has ended: its maildrop is free for the next login.
            if (tcp_wait_connection_closed(s.connection, kKickEndMs) != 1)
                return failure("session " + std::to_string(number) + " was shut down but has not ended within " +
                               std::to_string(kKickEndMs / 1000) + " s");
            return {{"ok", true}, {"session", number}, {"Username", s.username}, {"IPAddress", s.ip_address}};
        }
    return failure("no session " + std::to_string(number) + " (see `corvane ctl sessions`)");
}

// "a b\n" lines into [[a, b], ...].
json entries_of(const std::string &text) {
    json entries = json::array();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t space = line.rfind(' ');
        if (space == std::string::npos)
            continue;
        entries.push_back({{"name", line.substr(0, space)}, {"seconds_left", std::stoll(line.substr(space + 1))}});
    }
    return entries;
}

json abuse_list(const json &request, const char *listing, const char *clear_command, const char *label) {
    std::string text, error;
    int code = 0;
    if (!config_get_listing(listing, text, code, error))
        return failure(error);
    if (code < 1)
        return failure(std::string(listing) + " is not available from this module");
    json entries;
    try {
        entries = entries_of(text);
    } catch (const std::exception &) {
        return failure(std::string("unreadable answer to ") + listing);
    }
    if (request.value("clear", false)) {
        if (!config_command(clear_command, code, error))
            return failure(error);
        if (code < 1)
            return failure(std::string(clear_command) + " failed");
        console_emit("[main]", std::string(label) + " cleared by the administrator (" +
                                   std::to_string(entries.size()) + " removed)",
                     Priority::Notice);
        return {{"ok", true}, {"cleared", entries}};
    }
    return {{"ok", true}, {"entries", entries}};
}

} // namespace

std::optional<json> ctl_dispatch_admin(const json &request) {
    auto it = request.find("cmd");
    if (it == request.end() || !it->is_string())
        return std::nullopt;
    const std::string cmd = it->get<std::string>();
    if (cmd == "kick")
        return kick(request);
    if (cmd == "blacklist")
        return abuse_list(request, "Config.Blacklist", "Config.ClearBlacklist", "Short-term blacklist");
    if (cmd == "locks")
        return abuse_list(request, "Config.AccountLocks", "Config.ClearAccountLocks", "Account locks");
    return std::nullopt;
}

} // namespace host
