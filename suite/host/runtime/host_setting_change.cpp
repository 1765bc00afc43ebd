/* Setting changes made by the host (host_setting_change.h): the checks before, the module's
 * keyed set, the follow-up after, and the record of a console page's sets for its report.
 */
#include "host_setting_change.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host_classes.h"
#include "host_objects.h"
#include "host_ctl_dispatch.h"
#include "host_service.h"
#include "host_setting_checks.h"
#include "host_trusted_files.h"
#include "host_values.h"
#include "platform/tcpip_service.h"

namespace host {
namespace {

constexpr int kRefusedByHost = -45; // the keyed interface's "value out of range"
constexpr size_t kMaxValueBytes = 65536;

std::string bare(const std::string &name) {
    return strncasecmp(name.c_str(), "Config.", 7) == 0 ? name.substr(7) : name;
}

bool is(const std::string &name, const char *keyword) { return strcasecmp(bare(name).c_str(), keyword) == 0; }


// The value of a set as text: an integer's decimal form, a text up to its terminator, a file's
// name. False when the data does not fit its size word.
bool value_text(const std::string &name, const void *data, uint64_t size_word, std::string &text) {
    const uint32_t bytes = static_cast<uint32_t>(size_word);
    const uint32_t kind = static_cast<uint32_t>(size_word >> 32);
    text.clear();
    if (!data)
        return bytes == 0;
    const char *chars = static_cast<const char *>(data);
    if (kind == CV_TRANSFER_TEXT || kind == CV_TRANSFER_FILE) {
        const size_t limit = bytes ? bytes : kMaxValueBytes;
        text.assign(chars, strnlen(chars, limit));
        return true;
    }
    if (config_is_integer(name) && bytes == sizeof(int32_t)) {
        int32_t v = 0;
        std::memcpy(&v, data, sizeof v);
        text = std::to_string(v);
        return true;
    }
    return false;
}

// The setting's value as the module answers a get, as text; "" when it has none to show.
std::string current_value(int class_id, cv_object object, const std::string &name) {
    if (config_is_integer(name)) {
        int32_t v = 0;
        auto rc = classes_get(class_id, object, name.c_str(), &v, CV_SIZE_WORD(0, sizeof v));
        return rc && *rc >= 1 ? std::to_string(v) : std::string();
    }
    char buffer[1024] = {};
    auto rc = classes_get(class_id, object, name.c_str(), buffer, CV_SIZE_WORD(CV_TRANSFER_TEXT, sizeof buffer));
    buffer[sizeof buffer - 1] = '\0';
    return rc && *rc >= 1 ? std::string(buffer) : std::string();
}

} // namespace

std::string setting_change_refusal(const std::string &name, const std::string &value, std::string &warning) {
    if (std::string why = setting_value_refusal(bare(name), value); !why.empty())
        return why;
    // A text that does not fit its field is the module's to refuse (its code, with the reason
    // beside it: setting_code_refusal); nothing else is judged of it.
    if (!text_field_refusal(bare(name), value).empty())
        return "";
    int code = 0;
    std::string error;
    if (is(name, "SSL_CERTFILE")) {
        if (value.empty()) {
            int32_t mode = 0;
            if (config_get_int("Config.ssl_mode", mode, code, error) && code >= 1)
                warning = tls_without_certificate(mode & 0xFF, value);
            return "";
        }
        const CertificateState state = certificate_state(value);
        if (!state.usable)
            return "cannot use the TLS certificate " + value + ": " + state.reason;
        const time_t now = std::time(nullptr);
        const std::string expiry = certificate_expiry_text(state, now);
        if (state.expired(now))
            return "the TLS certificate " + value + " " + expiry;
        if (!expiry.empty())
            warning = "the TLS certificate " + value + " " + expiry;
    } else if (is(name, "SSL_MODE")) {
        std::string certfile;
        if (config_get_text("Config.ssl_certfile", certfile, code, error) && code >= 1)
            warning = tls_without_certificate(std::atoi(value.c_str()) & 0xFF, certfile);
    } else if (is(name, "LOGFILE") && !value.empty()) {
        const std::string path = log_file_path(base_dir(), value);
        if (std::string why = log_file_problem(path, nullptr); !why.empty())
            return "the general log file " + path + " " + why;
    }
    return "";
}

std::string setting_code_refusal(const std::string &name, const std::string &value, int code) {
    const std::string why = text_field_refusal(bare(name), value);
    return code == -3 && !why.empty() ? why + " (-3)" : config_code_text(code);
}

void setting_change_taken(const std::string &name, const std::string &value) {
    const bool certfile = is(name, "SSL_CERTFILE");
    if (certfile && !value.empty()) {
        // Loaded for handshakes now: the file was just found usable, and the record of what
        // is served learns that the certificate is in use again.
        char reason[512] = "";
        (void)tcp_load_certificate(value.c_str(), reason, sizeof reason);
    }
    if (certfile || is(name, "SSL_MODE")) {
        // What the listeners offer changes at once (STLS is offered from the settings of the
        // moment): `ctl state` and the status page name it so.
        ServiceConfig service = service_config();
        if (certfile)
            service.certfile = value;
        else
            service.ssl_mode = std::atoi(value.c_str()) & 0xFF;
        service_set_config(service);
    }
}

SettingChange change_setting(const std::string &name, const std::string &value) {
    SettingChange change;
    if (std::string why = setting_change_refusal(name, value, change.warning); !why.empty()) {
        change.reason = why;
        change.error = name + ": " + why + "; not set";
        change.warning.clear();
        return change;
    }
    if (!config_set_text(name, value, change.code, change.error)) {
        change.reason = change.error;
        change.warning.clear();
        return change;
    }
    if (change.code < 1) {
        change.reason = setting_code_refusal(name, value, change.code);
        change.error = name + ": " + change.reason;
        change.warning.clear();
        return change;
    }
    change.done = true;
    setting_change_taken(name, value);
    return change;
}

int page_setting_set(int class_id, cv_object object, const char *name_text, const void *data, uint64_t size_word) {
    const std::string name = name_text;
    const uint32_t kind = static_cast<uint32_t>(size_word >> 32);
    SettingOutcome outcome;
    outcome.name = name;
    outcome.file = kind == CV_TRANSFER_FILE;
    std::string value;
    const bool readable = value_text(name, data, size_word, value);
    if (readable && !outcome.file) {
        outcome.after = value;
        outcome.refusal = setting_change_refusal(name, value, outcome.warning);
    }
    if (!outcome.refusal.empty()) {
        setting_outcome_record(std::move(outcome));
        return kRefusedByHost;
    }
    if (!outcome.file)
        outcome.before = current_value(class_id, object, name);
    auto rc = classes_set(class_id, object, name.c_str(), data, size_word);
    const int code = rc ? *rc : 0;
    if (code < 1) {
        outcome.refusal = readable && !outcome.file ? setting_code_refusal(name, value, code) : config_code_text(code);
        outcome.warning.clear();
    } else {
        if (readable && !outcome.file)
            setting_change_taken(name, value);
        // The value as the module reads it (not asked again: the set is the last call the
        // class's handler sees).
        if (!outcome.file && config_is_integer(name))
            outcome.after = std::to_string(std::atoi(value.c_str()));
        outcome.changed = outcome.file || outcome.after != outcome.before;
    }
    setting_outcome_record(std::move(outcome));
    return code;
}

} // namespace host
