/* Control requests answered by the running server: run states, statistics, session items
 * and the keyed settings. Requests are JSON objects {"cmd": ..., "key": ..., "value": ...};
 * replies carry "ok" and either the data or an "error" text. A set is checked first
 * (host_setting_change.h): a value the server cannot use is refused with the reason before it
 * takes effect, what a change leaves unserved comes back as a "warning", and "takes" says when
 * a change is in effect (live, when the listeners reopen, after a restart).
 */
#include "host_ctl_dispatch.h"

#include <strings.h>


#include "platform/setting_table.h"
#include "host_ctl_admin.h"
#include "host_objects.h"
#include "host_service.h"
#include "host_setting_change.h"
#include "host_statistics.h"
#include "host_trusted_files.h"
#include "host_values.h"

namespace host {
namespace {

using nlohmann::json;

json failure(const std::string &error) { return {{"ok", false}, {"error", error}}; }

// The order matters: the first call issues the command and its result is reported as "before"; the
// second, with (0, 0), is the same read the "state" command uses and gives the state afterwards.
json state_change(const LoadedModule &module, uint32_t command) {
    uint32_t before = module.state(1, command);
    uint32_t now = module.state(0, 0);
    return {{"ok", true}, {"before", before}, {"state", now}};
}

// A missing field and one that is not a string both read as empty, so a set with "value": 5 is
// handled as if the value were "".
std::string text_field(const json &request, const char *field) {
    auto it = request.find(field);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Codes below 1 become an error reply with their text. A null `value` means there is none to
// report and the field is left out; an empty string is not null and is still sent.
json keyed_result(const std::string &name, int code, json value = nullptr) {
    if (code < 1)
        return failure(name + ": " + config_code_text(code));
    json reply = {{"ok", true}, {"code", code}, {"name", name}};
    if (!value.is_null())
        reply["value"] = std::move(value);
    return reply;
}

} // namespace

// The prefix is matched without regard to case, so "config.X" is returned unchanged while "X"
// becomes "Config.X". The result has at least 7 characters, which is what makes the substr(7)
// calls on it valid.
std::string config_name(const std::string &key) {
    if (strncasecmp(key.c_str(), "Config.", 7) == 0)
        return key;
    return "Config." + key;
}

bool config_is_integer(const std::string &key) {
    // The prefix is added and cut off again so that both spellings look up the same row: "X" and
    // "Config.X" each search for "X".
    const cp::SettingRow *row = cp::setting_row(config_name(key).substr(7));
    // A key without a row counts as not an integer, so "get" then asks for it as text and the
    // resulting code or error tells the caller.
    return row && cp::setting_is_number(*row);
}

// keyed_result asks only for codes below 1. A code not listed keeps its number in the text: -7
// gives "failed (-7)".
std::string config_code_text(int code) {
    switch (code) {
    case 1: return "done";
    case 2: return "file transferred";
    case 0: return "failed (0)";
    case -3: return "the value's size or kind does not fit the setting, or CORVANE.INI could not hold it whole (-3)";
    case -9: return "unknown setting (-9)";
    case -12: return "unknown command (-12)";
    case -13: return "the file does not exist (-13)";
    case -20: return "buffer too small (-20)";
    case -38: return "a file copy failed (-38)";
    case -44: return "not available through this interface (-44)";
    case -45: return "value out of range (-45)";
    default: return "failed (" + std::to_string(code) + ")";
    }
}

json ctl_dispatch(const json &request, const LoadedModule &module) {
    // The admin commands are tried first; nullopt means the command is not one of theirs. A kick
    // can hold this call for up to 10 s while the session ends.
    if (auto reply = ctl_dispatch_admin(request))
        return *reply;
    std::string cmd = text_field(request, "cmd");
    if (cmd == "state") {
        ServiceStatus service = service_status();
        return {{"ok", true},
                {"state", module.state(0, 0)},
                {"listening", service.listening},
                {"not_served", service.not_served},
                {"not_logged", log_file_status(base_dir())}};
    }
    if (cmd == "pause")
        return state_change(module, 0x40);
    if (cmd == "resume")
        return state_change(module, 0x80);
    if (cmd == "enable")
        return state_change(module, 0x1);
    if (cmd == "disable")
        return state_change(module, 0x2);
    if (cmd == "stats") {
        // Made an array explicitly, because a default json value is null and an empty result would
        // then be sent as null instead of [].
        json rows = json::array();
        for (const StatisticRow &row : stats_snapshot())
            rows.push_back({{"id", row.id}, {"label", row.label}, {"value", row.value}});
        return {{"ok", true}, {"rows", rows}};
    }
    if (cmd == "sessions") {
        json items = json::array();
        for (const SessionItem &s : objects_sessions())
            items.push_back({{"session", s.number},
                             {"Username", s.username},
                             {"IPAddress", s.ip_address},
                             {"StartTime", s.start_time}});
        return {{"ok", true}, {"sessions", items}};
    }
    // Shared by "get" and "save". The config calls report in two ways: a false return puts its
    // reason in `error`, while a true return still leaves `code` to be judged by keyed_result.
    std::string error;
    int code = 0;
    if (cmd == "get") {
        std::string name = config_name(text_field(request, "key"));
        // The setting's kind picks the call and also the JSON type of "value": a number for
        // integer settings, a string for the others.
        if (config_is_integer(name)) {
            int32_t value = 0;
            if (!config_get_int(name, value, code, error))
                return failure(error);
            return keyed_result(name, code, value);
        }
        std::string text;
        if (!config_get_text(name, text, code, error))
            return failure(error);
        return keyed_result(name, code, text);
    }
    if (cmd == "set") {
        std::string name = config_name(text_field(request, "key"));
        // The value is passed on as text even for integer settings. If the change was not done,
        // the reply carries only the reason, without "warning" or "takes".
        const SettingChange change = change_setting(name, text_field(request, "value"));
        if (!change.done)
            return failure(change.error);
        json reply = keyed_result(name, change.code);
        if (!change.warning.empty())
            reply["warning"] = change.warning;
        // When the change is in effect, as the settings table says.
        if (const cp::SettingRow *row = cp::setting_row(name.substr(7)))
            reply["takes"] = row->takes == cp::Takes::Reopen    ? "reopen"
                             : row->takes == cp::Takes::Restart ? "restart"
                                                                : "live";
        return reply;
    }
    if (cmd == "save") {
        if (!config_command("Config.Save", code, error))
            return failure(error);
        return keyed_result("Config.Save", code);
    }
    // Also reached when "cmd" is missing or not a string, in which case the quoted name is empty.
    // Command names are compared exactly, so "Stats" ends here too.
    return failure("unknown control command '" + cmd + "'");
}

} // namespace host
