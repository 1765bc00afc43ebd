/* The recipient map's settings, its answer to one request, and its start in `serve`.
 * Security: the request is a local client's bytes; it is only compared and echoed inside a
 * netstring. TEMP reasons name files and the system's reason, never a secret.
 */
#include "host_recipient_map.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include "host_console.h"
#include "host_ini.h"
#include "host_setting_table.h"

namespace host {
namespace {

constexpr std::string_view kMapName = "recipient";

// The uid of the user `name` (thread-safe: sessions may look users up meanwhile).
bool uid_of(const std::string &name, uid_t &uid) {
    passwd pw{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = pw.pw_uid;
    return true;
}

std::string name_of(uid_t uid) {
    passwd pw{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "uid " + std::to_string(uid);
    return pw.pw_name;
}

// The payload of a TEMP or PERM reply: one line of printable text.
std::string reason_text(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 400))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return out;
}

} // namespace

bool recipient_map_settings(const std::string &ini_path, const std::string &local_dir, RecipientMapSettings &out,
                            std::string &error) {
    out = RecipientMapSettings{};
    for (const auto &[key, value] : ini_section_values(ini_path, "Recipients")) {
        if (host_key_is(key, host_key("Recipients", "Socket")))
            out.socket = value;
        else if (host_key_is(key, host_key("Recipients", "Clients")))
            out.clients = ini_names(value);
        else if (host_key_is(key, host_key("Recipients", "Delimiter")))
            out.delimiters = value;
    }
    if (out.socket.empty())
        return true;
    if (out.socket.front() != '/')
        out.socket = local_dir + "/" + out.socket;
    uid_t uid = 0;
    for (const std::string &name : out.clients)
        if (!uid_of(name, uid)) {
            error = "[Recipients] Clients names " + name + ", who is not a user of this system";
            return false;
        }
    return true;
}

RecipientLookup without_extension(RecipientLookup lookup, std::string delimiters) {
    if (delimiters.empty())
        return lookup;
    return [lookup = std::move(lookup), delimiters = std::move(delimiters)](std::string_view name, std::string &user,
                                                                            std::string &error) {
        RecipientAnswer answer = lookup(name, user, error);
        const auto cut = name.find_first_of(delimiters);
        if (answer != RecipientAnswer::unknown || name.find('@') != std::string_view::npos || cut == 0 ||
            cut == std::string_view::npos)
            return answer;
        return lookup(name.substr(0, cut), user, error);
    };
}

std::string recipient_map_reply(std::string_view request, const RecipientLookup &lookup) {
    const auto space = request.find(' ');
    if (space == std::string_view::npos)
        return "PERM request is not \"map key\"";
    if (request.substr(0, space) != kMapName)
        return "PERM unknown map; this server answers \"recipient\"";
    const std::string_view key = request.substr(space + 1);
    if (key.empty())
        return "NOTFOUND ";
    // The MTA asks for whole addresses (a socketmap gets no partial keys) and only for its own
    // domains: an address that is not a login name itself is looked up by its local part.
    std::string user, error;
    RecipientAnswer answer = lookup(key, user, error);
    const auto at = key.rfind('@');
    if (answer == RecipientAnswer::unknown && at != std::string_view::npos && at > 0)
        answer = lookup(key.substr(0, at), user, error);
    switch (answer) {
    case RecipientAnswer::found: return "OK " + std::string(key);
    case RecipientAnswer::unknown: return "NOTFOUND ";
    case RecipientAnswer::temporary: break;
    }
    return "TEMP " + reason_text(error);
}

bool recipient_map_start(const std::string &ini_path, const std::string &local_dir, RecipientMapServer &server,
                         std::string &error) {
    RecipientMapSettings settings;
    if (!recipient_map_settings(ini_path, local_dir, settings, error))
        return false;
    if (settings.socket.empty())
        return true;
    std::vector<uid_t> allowed;
    std::string who = "root";
    if (::geteuid() != 0)
        who += ", " + name_of(::geteuid());
    for (const std::string &name : settings.clients)
        if (uid_t uid = 0; uid_of(name, uid)) {
            allowed.push_back(uid);
            who += ", " + name;
        }
    if (!server.bind(settings.socket, allowed, error))
        return false;
    server.start(without_extension(recipient_lookup, settings.delimiters), [](const std::string &line) {
        console_emit("[recipients]", line, Priority::Warning);
    });
    console_host(Priority::Info, "Recipient lookups (socketmap \"recipient\") on " + settings.socket + " for " + who);
    return true;
}

} // namespace host
