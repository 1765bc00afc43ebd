/* The save baselines and the per-key rule of a save over a file changed on disk
 * (save_baseline.h).
 */
#include "config/save_baseline.h"

#include <algorithm>
#include <optional>

#include "module/log.h"

namespace cp {
namespace {

// An absent key gives nullopt, which differs from a key present with an empty value, so a line
// that vanished or appeared counts as a change in plan_save.
std::optional<std::string> value_of(const KeyValues &values, const std::string &key) {
    auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

// The plan comes back sorted by key; save_settings reorders it for the section. It is empty when
// no source has a key, so the CORVANEP.ACL save can take front() only because its server_now holds
// ENTRIES each time.
std::vector<KeyPlan> plan_save(const FileBaseline &baseline, const KeyValues &file_now, const KeyValues &server_now,
                               const std::vector<std::string> &set_since) {
    std::vector<std::string> keys;
    // The baseline's server keys are included so that a key the server no longer writes is still
    // planned, which lets save_settings remove its old line. Keys found only in the file get no
    // plan entry and their lines stay.
    for (const auto *values : {&baseline.server, &server_now})
        for (const auto &[key, value] : *values)
            keys.push_back(key);
    keys.insert(keys.end(), set_since.begin(), set_since.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    std::vector<KeyPlan> plan;
    for (const std::string &key : keys) {
        // The match is exact, so set_since must use the same capitals as the map keys.
        const bool set = std::find(set_since.begin(), set_since.end(), key) != set_since.end();
        const auto server = value_of(server_now, key);
        const auto file = value_of(file_now, key);
        // An explicit set counts even when the value equals the baseline. Without a baseline each
        // key counts as changed by the server and none by the file, so a difference ends as
        // Written.
        const bool server_changed = !baseline.taken || set || server != value_of(baseline.server, key);
        const bool file_changed = baseline.taken && file != value_of(baseline.file, key);
        // With 10 in both baselines and 20 now in the file, a server still at 10 gives KeptFile,
        // one at 30 gives Overwritten and one at 20 stays Untouched.
        KeyFate fate = KeyFate::Untouched; // also: the file holds the server's value already
        if (!server_changed)
            fate = file_changed ? KeyFate::KeptFile : KeyFate::Untouched;
        else if (file != server)
            fate = file_changed ? KeyFate::Overwritten : KeyFate::Written;
        plan.push_back({key, fate});
    }
    return plan;
}

FileBaseline &section_baseline() {
    static FileBaseline baseline;
    return baseline;
}

FileBaseline &profile_baseline() {
    static FileBaseline baseline;
    return baseline;
}

FileBaseline &acl_baseline() {
    static FileBaseline baseline;
    return baseline;
}

void save_baselines_forget() {
    section_baseline() = {};
    profile_baseline() = {};
    acl_baseline() = {};
}

std::vector<std::string> save_outcome_lines(const char *file, const std::vector<KeyPlan> &plan,
                                            const std::map<std::string, std::string> &name_of) {
    std::vector<std::string> written, kept, overwritten;
    for (const KeyPlan &p : plan) {
        auto it = name_of.find(p.key);
        const std::string name = it != name_of.end() ? it->second : p.key;
        if (p.fate == KeyFate::Written || p.fate == KeyFate::Overwritten)
            written.push_back(name);
        // An overwritten key is also in the written list, so it appears in the summary and again
        // in a line of its own.
        if (p.fate == KeyFate::Overwritten)
            overwritten.push_back(name);
        if (p.fate == KeyFate::KeptFile)
            kept.push_back(name);
    }
    std::string summary = std::string(file) + ": ";
    if (!written.empty())
        summary += "wrote " + joined(written);
    if (!kept.empty())
        summary += std::string(written.empty() ? "" : "; ") + "kept the file's " + joined(kept) +
                   " (changed on disk; `corvane ctl reload` applies it)";
    if (written.empty() && kept.empty())
        summary += "unchanged";
    std::vector<std::string> lines = {summary};
    for (const std::string &name : overwritten)
        lines.push_back(std::string(file) + ": " + name + " changed on disk and in the server; wrote the server's value");
    return lines;
}

void print_save_outcome(const char *file, const std::vector<KeyPlan> &plan,
                        const std::map<std::string, std::string> &name_of) {
    // The line goes in as an argument because keywords spelled in the file may contain a percent
    // sign.
    for (const std::string &line : save_outcome_lines(file, plan, name_of))
        console_print(0, "%s\n", line.c_str());
}

} // namespace cp
