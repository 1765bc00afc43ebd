/* The one ServerSettings record: its defaults, the publication of text fields and the host
 * name used in texts. Replaced texts are retired, never freed, so that a session thread still
 * reading the old pointer keeps a valid text.
 */
#include "config/settings.h"

#include "config/setting_fields.h"
#include "config/save_baseline.h"
#include "module/log.h"
#include "module/module_state.h"
#include "platform/host_interface.h"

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

// The module's log appends to the file this record names, as it names it at each message.
const bool g_log_file_named = (set_log_file_name([] { return static_cast<const char *>(settings().logfile); }), true);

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
    for (size_t i = 0; i < kSettingCount; ++i) {
        const SettingRow &row = kSettingRows[i];
        if (ServerSettings::Text *text = setting_text(s, row))
            text->store(setting_text(d, row)->load());
        else
            setting_store_number(s, row, setting_number(d, row));
    }
    // The fields no keyword names.
    s.myname.store(d.myname.load());
    s.save_on_shutdown.store(d.save_on_shutdown.load());
    s.acl.clear();
    save_baselines_forget(); // nothing read yet
}

int32_t settings_session_limit() {
    const intptr_t limit = host().GetHostValue ? host().GetHostValue(HOST_VALUE_MAX_SESSIONS) : 0;
    return limit > 0 && limit <= INT32_MAX ? static_cast<int32_t>(limit) : ServerSettings::max_sessions;
}

const char *settings_host_name() {
    const char *name = settings().myname;
    return name && *name ? name : "localhost";
}

} // namespace cp
