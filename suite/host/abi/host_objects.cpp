/* Console, session-item, property and configuration objects. Console objects keep the values
 * the module sets and print what it sends with "Print"; configuration objects route every
 * keyed read, write and command to their class's handlers (a write through the setter
 * `serve` installs: the host's checks, host_setting_outcomes.h).
 * Security: data and texts are read only within the sizes given with them.
 */
#include "host_objects.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "host_classes.h"
#include "host_console.h"
#include "host_metrics.h"
#include "host_setting_outcomes.h"
#include "platform/tcpip_service.h"

namespace host {
namespace {

enum class Kind { Console, SessionItem, Properties, Config };

struct Object {
    Kind kind = Kind::Console;
    cv_object target = 0; // properties: the object they set values on
    int class_id = 0;     // config objects
    int session_number = 0;
    uint64_t connection = 0; // session items: the TCP library's id of the session's connection
    std::string peer;        // session items: the client's address
    std::map<std::string, std::string> values; // raw bytes as the module gave them
    int pause_value = -1;
    int updates = 0;
    int displays = 0;
};

constexpr size_t kMaxValueBytes = 65536;

std::mutex g_mutex;
std::map<cv_object, Object> g_objects;
// The session item whose client this thread last named: the session the thread serves.
thread_local cv_object t_session_item = 0;
cv_object g_next_handle = 1;
int g_next_session = 1;

cv_object add_object(Object object) {
    cv_object handle = g_next_handle++;
    g_objects.emplace(handle, std::move(object));
    return handle;
}

Object *find(cv_object handle) {
    auto it = g_objects.find(handle);
    return it == g_objects.end() ? nullptr : &it->second;
}

// The bytes of a keyed value: the low half of the size word, or for a text whose size is
// not given (transfer kind 1, size 0) the text with its NUL.
bool value_bytes(const void *data, uint64_t size_word, std::string &out) {
    uint32_t bytes = static_cast<uint32_t>(size_word);
    uint32_t kind = static_cast<uint32_t>(size_word >> 32);
    out.clear();
    if (!data)
        return bytes == 0;
    if (kind == CV_TRANSFER_TEXT && bytes == 0)
        bytes = static_cast<uint32_t>(strnlen(static_cast<const char *>(data), kMaxValueBytes - 1) + 1);
    if (bytes > kMaxValueBytes)
        return false;
    out.assign(static_cast<const char *>(data), bytes);
    return true;
}

std::string as_text(const std::string &raw) { return std::string(raw.c_str(), strnlen(raw.c_str(), raw.size())); }

// The class of every configuration object, apart from the other objects: every keyed call
// and console line asks it, and the answer needs none of the objects' lock. Taken after
// g_mutex where both are held.
std::shared_mutex g_config_mutex;
std::map<cv_object, int> g_config_classes;

// Config routing happens outside the lock; this finds the class of a config object.
int config_class_of(cv_object handle) {
    std::shared_lock lock(g_config_mutex);
    auto it = g_config_classes.find(handle);
    return it == g_config_classes.end() ? -1 : it->second;
}

// Removes an object (g_mutex held), and its class entry when it is a configuration object.
void erase_object_locked(cv_object handle) {
    Object *o = find(handle);
    if (!o)
        return;
    if (o->kind == Kind::Config) {
        std::lock_guard config(g_config_mutex);
        g_config_classes.erase(handle);
    }
    g_objects.erase(handle);
}

std::string print_tag(cv_object handle) {
    std::lock_guard lock(g_mutex);
    Object *o = find(handle);
    if (o && o->kind == Kind::SessionItem)
        return "[session " + std::to_string(o->session_number) + " " + (o->peer.empty() ? "-" : o->peer) + "]";
    if (!o || handle == 0 || o->kind == Kind::Console)
        return "[main]";
    return "[object " + std::to_string(handle) + "]";
}

// An object of a registered class, whose keyed reads and writes go to the class's handlers.
int open_class_object(const char *class_name, cv_object *out) {
    int class_id = classes_find(class_name);
    if (!class_id)
        return 0;
    std::lock_guard lock(g_mutex);
    Object o;
    o.kind = Kind::Config;
    o.class_id = class_id;
    const cv_object handle = add_object(std::move(o));
    {
        std::lock_guard config(g_config_mutex);
        g_config_classes[handle] = class_id;
    }
    *out = handle;
    return 1;
}

} // namespace

int ob_CreateObject(const char *class_name, const char *name, cv_object *out, int reserved) {
    if (!class_name || !out)
        return 0;
    if (strcasecmp(class_name, "CCONSOLE") == 0) {
        std::lock_guard lock(g_mutex);
        *out = add_object(Object{});
        return 1;
    }
    return open_class_object(class_name, out);
}

int ob_OpenConfigObject(const char *class_name, const char *name, cv_object *out, int reserved, intptr_t cookie) {
    if (!class_name || !out)
        return 0;
    return open_class_object(class_name, out);
}

void ob_ReleaseObject(cv_object object) {
    std::lock_guard lock(g_mutex);
    erase_object_locked(object);
}

void ob_DestroyObject(cv_object object) {
    std::lock_guard lock(g_mutex);
    erase_object_locked(object);
    // The session this thread served has ended; the thread may serve another one next.
    if (object == t_session_item)
        t_session_item = 0;
}

int ob_CreateChildObject(cv_object parent, const char *name, const char *class_name, cv_object *out, int reserved) {
    if (!out)
        return 0;
    std::lock_guard lock(g_mutex);
    Object o;
    o.kind = Kind::SessionItem;
    o.target = parent;
    o.session_number = g_next_session++;
    // The module's listener creates a session's item right after it accepted the session's
    // connection, on the same thread: that connection is the one the item stands for.
    char peer[64] = "";
    o.connection = tcp_last_accepted(peer, sizeof peer);
    o.peer = peer;
    *out = add_object(std::move(o));
    return 1;
}

int ob_OpenObjectProperties(cv_object object, cv_object *properties) {
    if (!properties)
        return 0;
    std::lock_guard lock(g_mutex);
    if (!find(object))
        return 0;
    Object o;
    o.kind = Kind::Properties;
    o.target = object;
    *properties = add_object(std::move(o));
    return 1;
}

void ob_CloseObjectProperties(cv_object object, cv_object properties) {
    std::lock_guard lock(g_mutex);
    Object *p = find(properties);
    if (p && p->kind == Kind::Properties)
        g_objects.erase(properties);
}

int ob_SetObjectValue(cv_object object, const char *name, int reserved, const void *data, uint64_t size) {
    if (!name)
        return 0;
    int class_id = config_class_of(object);
    if (class_id > 0) {
        if (ConfigSetter setter = setting_setter())
            return setter(class_id, object, name, data, size); // the host's checks, then the module
        auto rc = classes_set(class_id, object, name, data, size);
        return rc ? *rc : 0;
    }
    std::string bytes;
    if (!value_bytes(data, size, bytes))
        return 0;
    std::lock_guard lock(g_mutex);
    Object *o = find(object);
    cv_object handle = object;
    if (o && o->kind == Kind::Properties) {
        handle = o->target;
        o = find(handle);
    }
    if (!o || o->kind == Kind::Config)
        return 0;
    // The module's session thread names its client on the session's item first thing.
    if (o->kind == Kind::SessionItem && strcasecmp(name, "IPAddress") == 0)
        t_session_item = handle;
    o->values[name] = std::move(bytes);
    return 1;
}

int ob_SetObjectInt(cv_object object, const char *name, int32_t value) {
    return ob_SetObjectValue(object, name, 0, &value, CV_SIZE_WORD(0, sizeof value));
}

int ob_GetObjectString(cv_object object, const char *name, char *buffer, uint64_t size_word) {
    const int size = static_cast<int32_t>(static_cast<uint32_t>(size_word));
    const uint32_t kind = static_cast<uint32_t>(size_word >> 32);
    if (!name || !buffer || size <= 0)
        return 0;
    int class_id = config_class_of(object);
    if (class_id > 0) {
        auto rc = classes_get(class_id, object, name, buffer, CV_SIZE_WORD(kind ? kind : CV_TRANSFER_TEXT, size));
        return rc ? *rc : 0;
    }
    std::string text;
    if (!objects_value(object, name, text))
        return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 1;
}

int ob_GetObjectInt(cv_object object, const char *name, int32_t *value) {
    if (!name || !value)
        return 0;
    int class_id = config_class_of(object);
    if (class_id > 0) {
        auto rc = classes_get(class_id, object, name, value, CV_SIZE_WORD(0, sizeof *value));
        return rc ? *rc : 0;
    }
    std::lock_guard lock(g_mutex);
    Object *o = find(object);
    if (!o)
        return 0;
    auto it = o->values.find(name);
    if (it == o->values.end())
        return 0;
    if (it->second.size() == sizeof(int32_t))
        std::memcpy(value, it->second.data(), sizeof(int32_t));
    else
        *value = static_cast<int32_t>(std::strtol(as_text(it->second).c_str(), nullptr, 10));
    return 1;
}

int ob_ObjectCommand(cv_object object, const char *command, const void *data, uint64_t size, int r1, int r2,
                     int r3) {
    if (!command)
        return 0;
    // A session's reports for monitoring: counted without the objects' lock.
    if (strcasecmp(command, CV_LOGIN_REPORT_COMMAND) == 0) {
        metrics_observe_login(data, size);
        return 1;
    }
    if (strcasecmp(command, CV_SESSION_REPORT_COMMAND) == 0) {
        metrics_observe_session(data, size);
        return 1;
    }
    int class_id = config_class_of(object);
    if (class_id > 0) {
        auto rc = classes_command(class_id, object, command);
        return rc ? *rc : 0;
    }
    uint32_t bytes = static_cast<uint32_t>(size);
    if (strcasecmp(command, "Print") == 0) {
        if (!data)
            return 0;
        const char *text = static_cast<const char *>(data);
        size_t n = bytes ? strnlen(text, bytes) : strnlen(text, kMaxValueBytes);
        console_emit(print_tag(object), std::string_view(text, n));
        return 1;
    }
    std::lock_guard lock(g_mutex);
    Object *o = find(object);
    if (!o && object != 0)
        return 0;
    if (strcasecmp(command, "SetPause") == 0) {
        int32_t v = 0;
        if (!data || bytes < sizeof v)
            return 0;
        std::memcpy(&v, data, sizeof v);
        if (o)
            o->pause_value = v;
        return 1;
    }
    if (strcasecmp(command, "UPDATE") == 0) {
        if (o)
            ++o->updates;
        return 1;
    }
    if (strcasecmp(command, "CreateDisplay") == 0) {
        if (o)
            ++o->displays;
        return 1;
    }
    return 0;
}

// ---- The control interface's view -------------------------------------------------------

std::vector<SessionItem> objects_sessions() {
    std::lock_guard lock(g_mutex);
    std::vector<SessionItem> items;
    for (auto &[handle, o] : g_objects) {
        if (o.kind != Kind::SessionItem)
            continue;
        SessionItem item;
        item.handle = handle;
        item.number = o.session_number;
        item.connection = o.connection;
        auto text = [&](const char *key) {
            auto it = o.values.find(key);
            return it == o.values.end() ? std::string() : as_text(it->second);
        };
        item.username = text("Username");
        item.ip_address = text("IPAddress");
        item.start_time = text("StartTime");
        items.push_back(std::move(item));
    }
    return items;
}

std::string objects_thread_client_address() {
    std::lock_guard lock(g_mutex);
    Object *o = find(t_session_item);
    if (!o || o->kind != Kind::SessionItem)
        return {};
    auto it = o->values.find("IPAddress");
    return it == o->values.end() ? std::string() : as_text(it->second);
}

std::map<std::string, std::string> objects_console_texts() {
    std::lock_guard lock(g_mutex);
    std::map<std::string, std::string> texts;
    for (auto &[handle, o] : g_objects) {
        if (o.kind != Kind::Console)
            continue;
        for (const char *key : {"Title", "Status", "Owner", "SessionLimit"})
            if (auto it = o.values.find(key); it != o.values.end())
                texts[key] = as_text(it->second);
        break;
    }
    return texts;
}

bool objects_value(cv_object object, const std::string &name, std::string &out) {
    std::lock_guard lock(g_mutex);
    Object *o = find(object);
    if (!o)
        return false;
    auto it = o->values.find(name);
    out = it == o->values.end() ? std::string() : as_text(it->second);
    return it != o->values.end();
}

int objects_pause_value(cv_object object) {
    std::lock_guard lock(g_mutex);
    Object *o = find(object);
    return o ? o->pause_value : -1;
}

} // namespace host
