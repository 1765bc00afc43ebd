/* The one ServerSettings record: its defaults, the publication of text fields and the host
 * name used in texts. Replaced texts are retired, never freed, so that a session thread still
 * reading the old pointer keeps a valid text.
 */
#include "config/settings.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace cp {
namespace {

// Every text copy the record has ever held: they live until the process ends.
struct TextStore {
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> texts;
};

TextStore &text_store() {
    static TextStore store;
    return store;
}

} // namespace

ServerSettings &settings() {
    static ServerSettings record;
    return record;
}

void settings_set_text(ServerSettings::Text &field, const char *value) {
    if (!value) {
        field.store(nullptr, std::memory_order_release);
        return;
    }
    size_t length = std::strlen(value);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), value, length + 1);
    const char *published = copy.get();
    {
        TextStore &store = text_store();
        std::lock_guard lock(store.mutex);
        store.texts.push_back(std::move(copy));
    }
    // Published whole, after its bytes: a reader sees the old text or the new one, both valid.
    field.store(published, std::memory_order_release);
}

void settings_reset() {
    ServerSettings &s = settings();
    const ServerSettings d{}; // a fresh record holds the defaults
    auto reset = [](auto &field, const auto &fresh) { field.store(fresh.load()); };
    reset(s.myname, d.myname);
    reset(s.scratch, d.scratch);
    reset(s.logfile, d.logfile);
    reset(s.session_logmode, d.session_logmode);
    reset(s.stack, d.stack);
    reset(s.form3, d.form3);
    reset(s.timeout, d.timeout);
    reset(s.server_port, d.server_port);
    reset(s.rfc1939_list, d.rfc1939_list);
    reset(s.interface_addr, d.interface_addr);
    reset(s.popalias_file, d.popalias_file);
    reset(s.ssl_mode, d.ssl_mode);
    reset(s.ssl_certfile, d.ssl_certfile);
    reset(s.login_disabled, d.login_disabled);
    reset(s.uidl_nul_list, d.uidl_nul_list);
    reset(s.new_uids, d.new_uids);
    reset(s.no_nul_passwords, d.no_nul_passwords);
    reset(s.ssld_port, d.ssld_port);
    reset(s.ssld_interface, d.ssld_interface);
    reset(s.default_profile, d.default_profile);
    reset(s.save_on_shutdown, d.save_on_shutdown);
    reset(s.max_sessions_per_address, d.max_sessions_per_address);
    reset(s.session_log_days, d.session_log_days);
    reset(s.apop_disabled, d.apop_disabled);
    reset(s.login_failure_delay, d.login_failure_delay);
    reset(s.address_failure_limit, d.address_failure_limit);
    reset(s.address_failure_window, d.address_failure_window);
    s.acl.clear();
}

const char *settings_host_name() {
    const char *name = settings().myname;
    return name && *name ? name : "localhost";
}

} // namespace cp
