/* `corvane ctl`: sends one request to the running server over LOCAL/corvane.ctl (this host's
 * local directory, the base directory unless one is set) and prints
 * the answer for the administrator: states as hex and words, statistics rows as
 * "2000 Total connections: N", session items with their values.
 */
#include <cstdio>
#include <string>

#include "host_commands.h"
#include "host_control.h"
#include "host_reload.h"
#include "host_values.h"

namespace host {
namespace {

using nlohmann::json;

// Turns a state word into hex followed by words, testing the bits 0x1, 0x2, 0x40 and 0x10000. For
// example 0x10041 gives "0x10041 (enabled, paused, idle)". The buffer has room for the longest
// case, "0x" with eight digits and the terminator.
std::string decode_state(uint32_t word) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", word);
    std::string text = std::string(hex) + " (";
    // Bit 0x1 is tested first, so a word with both low bits set reads as enabled. With neither set
    // the text is "enabled?", which is also what a word of 0 gives.
    text += (word & 0x1) ? "enabled" : (word & 0x2) ? "disabled" : "enabled?";
    text += (word & 0x40) ? ", paused" : ", running";
    text += (word & 0x10000) ? ", idle" : ", sessions active";
    return text + ")";
}

// Reads an unsigned number from the reply. A field that is absent, negative or not an integer
// yields 0, which decode_state then prints as "0x0 (enabled?, running, sessions active)".
uint32_t word_of(const json &reply, const char *field) {
    auto it = reply.find(field);
    return it != reply.end() && it->is_number_unsigned() ? it->get<uint32_t>() : 0;
}

// Returns an empty string when the field is absent or not a string. json's value() would throw on
// a field of another type, so text fields are read through this function instead.
std::string string_of(const json &j, const char *field) {
    auto it = j.find(field);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Expects a reply that run_ctl has already found to be ok. The fields read here have defaults, so
// an absent one prints as empty, 0 or no line at all. An action without a branch prints nothing.
void print_reply(const std::string &action, const json &reply) {
    if (action == "state") {
        std::printf("state %s\n", decode_state(word_of(reply, "state")).c_str());
        for (const json &what : reply.value("listening", json::array()))
            if (what.is_string())
                std::printf("listening  %s\n", what.get<std::string>().c_str());
        for (const json &what : reply.value("not_served", json::array()))
            if (what.is_string())
                std::printf("NOT SERVED %s\n", what.get<std::string>().c_str());
        if (const std::string why = string_of(reply, "not_logged"); !why.empty())
            std::printf("NOT LOGGED %s\n", why.c_str());
    } else if (action == "pause" || action == "resume" || action == "enable" || action == "disable") {
        std::printf("was   %s\n", decode_state(word_of(reply, "before")).c_str());
        std::printf("state %s\n", decode_state(word_of(reply, "state")).c_str());
    } else if (action == "stats") {
        for (const json &row : reply.value("rows", json::array()))
            std::printf("%d %s: %lld\n", row.value("id", 0), string_of(row, "label").c_str(),
                        static_cast<long long>(row.value("value", int64_t{0})));
    } else if (action == "sessions") {
        const json sessions = reply.value("sessions", json::array());
        if (sessions.empty())
            std::printf("no sessions\n");
        for (const json &s : sessions)
            std::printf("session %d  user %s  address %s  since %s\n", s.value("session", 0),
                        string_of(s, "Username").c_str(), string_of(s, "IPAddress").c_str(),
                        string_of(s, "StartTime").c_str());
    } else if (action == "get") {
        // The default is a JSON null, so a reply without the field prints "null".
        const json value = reply.value("value", json());
        // A string is printed as it is, because dump() would put it in quotes and escape it. Other
        // types go through dump(), so the number 25 prints as 25.
        if (value.is_string())
            std::printf("%s\n", value.get<std::string>().c_str());
        else
            std::printf("%s\n", value.dump().c_str());
    } else if (action == "set") {
        const std::string takes = string_of(reply, "takes");
        std::printf("%s set%s%s\n", string_of(reply, "name").c_str(),
                    reply.value("code", 0) == 2 ? " (file transferred)" : "",
                    takes == "reopen"    ? (std::string("; ") + kReopenAdvice).c_str()
                    : takes == "restart" ? (std::string("; ") + kRestartAdvice).c_str()
                                         : "");
        if (const std::string warning = string_of(reply, "warning"); !warning.empty())
            std::fprintf(stderr, "warning: %s\n", warning.c_str());
    } else if (action == "save") {
        std::printf("settings saved\n");
    } else if (action == "reload") {
        // What changed and what it needs, on standard output; each refusal on standard error.
        const std::pair<const char *, std::string> kinds[] = {
            {"applied", "in effect"}, {"reopen", kReopenAdvice}, {"restart", kRestartAdvice}};
        // Set once a change has been printed in any of the three kinds; it decides below whether
        // "no setting changed" is true.
        bool any = false;
        for (const auto &[kind, advice] : kinds)
            for (const json &what : reply.value(kind, json::array()))
                if (what.is_string()) {
                    std::printf("%s, %s\n", what.get<std::string>().c_str(), advice.c_str());
                    any = true;
                }
        // A refusal also suppresses this line, since the refused entries are printed further down.
        if (!any && reply.value("refused", json::array()).empty())
            std::printf("no setting changed\n");
        std::printf("reloaded: %s\n", string_of(reply, "done").c_str());
        for (const json &what : reply.value("warnings", json::array()))
            if (what.is_string())
                std::fprintf(stderr, "warning: %s\n", what.get<std::string>().c_str());
        for (const json &what : reply.value("refused", json::array()))
            if (what.is_string())
                std::fprintf(stderr, "refused: %s\n", what.get<std::string>().c_str());
    } else if (action == "kick") {
        std::printf("session %d (%s from %s) ended\n", reply.value("session", 0), string_of(reply, "Username").c_str(),
                    string_of(reply, "IPAddress").c_str());
    } else if (action == "blacklist" || action == "locks") {
        // The reply's own field, not the request, decides between the wording for a removal and
        // that for a listing.
        const bool cleared = reply.contains("cleared");
        const json entries = reply.value(cleared ? "cleared" : "entries", json::array());
        const bool one = entries.size() == 1;
        const char *what = action == "blacklist" ? (one ? "address" : "addresses")
                                                 : (one ? "account lock" : "account locks");
        if (cleared)
            std::printf("removed %zu %s\n", entries.size(), what);
        else if (entries.empty())
            std::printf("no %s listed\n", action == "blacklist" ? "address is" : "account is");
        // Cleared entries are indented under the "removed N" line; listed ones have no heading and
        // start at the margin.
        for (const json &e : entries)
            std::printf("%s%s  %lld s left\n", cleared ? "  " : "", string_of(e, "name").c_str(),
                        static_cast<long long>(e.value("seconds_left", int64_t{0})));
    }
}

} // namespace

// Checks the arguments and builds the request before contacting the server, so a usage error sends
// nothing.
int run_ctl(const std::string &base, const std::string &action, const std::vector<std::string> &args) {
    json request = {{"cmd", action}};
    if (action == "kick") {
        // The empty check is needed because find_first_not_of also returns npos for an empty
        // string. At most nine digits means at most 999999999, which fits an int, so stoi below
        // cannot throw.
        if (args.size() != 1 || args[0].empty() || args[0].find_first_not_of("0123456789") != std::string::npos ||
            args[0].size() > 9)
            return fail("ctl kick takes a session number (see `corvane ctl sessions`)");
        request["session"] = std::stoi(args[0]);
    } else if (action == "blacklist" || action == "locks") {
        if (args.size() > 1 || (args.size() == 1 && args[0] != "clear"))
            return fail("ctl " + action + " takes nothing (list) or `clear`");
        if (args.size() == 1)
            request["clear"] = true;
    } else {
        // Every action other than get and set takes no arguments here. The action's name is not
        // checked, so an unknown one is sent to the server as it is.
        size_t wanted = action == "get" ? 1 : action == "set" ? 2 : 0;
        if (args.size() != wanted)
            return fail("ctl " + action + " takes " + std::to_string(wanted) + " argument(s)");
        if (wanted >= 1)
            request["key"] = args[0];
        // Sent as a string even when it looks like a number; nothing is converted on this side.
        if (wanted == 2)
            request["value"] = args[1];
    }

    json reply;
    std::string error;
    if (!control_request(resolve_local_dir(base) + "/corvane.ctl", request, reply, error))
        return fail(error);
    // A reply without "ok" counts as a failure, and one without an error text is reported as
    // "request failed".
    if (!reply.value("ok", false))
        return fail(string_of(reply, "error").empty() ? "request failed" : string_of(reply, "error"));
    print_reply(action, reply);
    std::fflush(stdout);
    // A reload that refused a value kept the old one: not a success for the one who asked.
    if (action == "reload" && !reply.value("refused", json::array()).empty())
        return 1;
    return 0;
}

} // namespace host
