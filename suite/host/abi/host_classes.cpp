/* The class registry: RegisterObjectClass keeps a copy of each descriptor; the keyed
 * handlers are called with the host's three leading arguments (class id, object, 0).
 */
#include "host_classes.h"

#include <vector>

#include <strings.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "host_console.h"
#include "host_objects.h"
#include "host_save_report.h"

namespace host {
namespace {

// Keeps the registered descriptors in one list under a mutex and routes configuration calls to
// their handlers. The handler is looked up under the lock but runs after its release, so it may
// itself register or look up classes. The config_ functions use the default class and split the
// outcome: the bool tells whether a handler was reached (for a command, also whether a save
// succeeded), while code carries the handler's own answer.
constexpr uint32_t kDescriptorMagic = 0x80005;
// Slots in a descriptor's handler table. Each is cast to its own function type before the call, so
// a slot and its cast must change together.
constexpr int kEntryGet = 6, kEntrySet = 8, kEntryCommand = 10;

std::mutex g_mutex;
std::deque<ClassDescriptor> g_classes; // class id = index + 1; never shrinks

// Null covers both an empty slot and an id out of range, including the 0 that classes_find returns
// for an unknown name.
ClassHandler handler(int class_id, int entry) {
    std::lock_guard lock(g_mutex);
    if (class_id < 1 || static_cast<size_t>(class_id) > g_classes.size())
        return nullptr;
    return g_classes[static_cast<size_t>(class_id) - 1].handlers[entry];
}

// The length is bounded by the field's size, so a name that fills the field without a terminator
// is still read correctly.
std::string class_name_of(const ClassDescriptor &d) {
    return std::string(d.class_name, strnlen(d.class_name, sizeof d.class_name));
}

} // namespace

// The list's new size is the id: the first accepted descriptor gets 1, leaving 0 to mean refusal.
// A repeated name gets a new id.
int ob_RegisterObjectClass(const ClassDescriptor *descriptor) {
    if (!descriptor || descriptor->magic != kDescriptorMagic || descriptor->size != sizeof(ClassDescriptor))
        return 0;
    std::lock_guard lock(g_mutex);
    g_classes.push_back(*descriptor);
    return static_cast<int>(g_classes.size());
}

intptr_t ob_DefaultClassHandler(int class_id, int request, intptr_t arg) { return 0; }

int classes_find(const char *class_name) {
    if (!class_name)
        return 0;
    std::lock_guard lock(g_mutex);
    for (size_t i = g_classes.size(); i-- > 0;) // the latest registration of a name wins
        if (strcasecmp(class_name_of(g_classes[i]).c_str(), class_name) == 0)
            return static_cast<int>(i + 1);
    return 0;
}

int classes_default() {
    int id = classes_find("CORVANEP");
    if (id)
        return id;
    // Taken after classes_find has returned, because that call locks the same non-recursive mutex.
    std::lock_guard lock(g_mutex);
    return g_classes.empty() ? 0 : 1;
}

// An empty optional means there was no handler to call; any value, 0 included, is the handler's
// own answer.
std::optional<int> classes_get(int class_id, cv_object object, const char *name, void *buffer, uint64_t size_word) {
    auto fn = reinterpret_cast<ConfigGetFn>(handler(class_id, kEntryGet));
    if (!fn)
        return std::nullopt;
    return fn(class_id, static_cast<intptr_t>(object), 0, name, 0, buffer, size_word);
}

std::optional<int> classes_set(int class_id, cv_object object, const char *name, const void *data,
                               uint64_t size_word) {
    auto fn = reinterpret_cast<ConfigSetFn>(handler(class_id, kEntrySet));
    if (!fn)
        return std::nullopt;
    return fn(class_id, static_cast<intptr_t>(object), 0, name, 0, data, size_word);
}

std::optional<int> classes_command(int class_id, cv_object object, const char *command, std::string *unsaved) {
    auto fn = reinterpret_cast<ConfigCommandFn>(handler(class_id, kEntryCommand));
    if (!fn)
        return std::nullopt;
    if (!command || strcasecmp(command, "Config.Save") != 0)
        return fn(class_id, static_cast<intptr_t>(object), 0, command, 0, 0, 0, 0, 0, 0);
    // A save answers "done" whatever it met: what failed is collected beside the code.
    std::string reason;
    int code = 0;
    {
        // The report must exist before the handler runs and be read before it goes out of scope,
        // so the reason is copied to a string that outlives it.
        SaveReport report;
        code = fn(class_id, static_cast<intptr_t>(object), 0, command, 0, 0, 0, 0, 0, 0);
        if (report.failed())
            reason = report.reason();
    }
    if (!reason.empty())
        console_host(Priority::Error, "Settings not saved: " + reason);
    // Also written when no reason was found, as an empty string, which clears a stale one.
    // Commands other than a save leave it untouched.
    if (unsaved)
        *unsaved = reason;
    return code;
}

// ---- The control interface's view -------------------------------------------------------

namespace {

bool no_class(std::string &error) {
    error = "the module has registered no configuration class";
    return false;
}

bool no_handler(const char *what, std::string &error) {
    error = std::string("the module's configuration class has no ") + what + " handler";
    return false;
}

} // namespace

bool config_get_text(const std::string &name, std::string &text, int &code, std::string &error) {
    int id = classes_default();
    if (!id)
        return no_class(error);
    char buffer[1024] = {};
    auto rc = classes_get(id, 0, name.c_str(), buffer, CV_SIZE_WORD(CV_TRANSFER_TEXT, sizeof buffer));
    if (!rc)
        return no_handler("get", error);
    code = *rc;
    // If the handler fills all 1024 bytes, this keeps the first 1023 and stops the copy below at
    // the buffer's end.
    buffer[sizeof buffer - 1] = '\0';
    text = buffer;
    return true;
}

bool config_get_listing(const std::string &name, std::string &text, int &code, std::string &error) {
    int id = classes_default();
    if (!id)
        return no_class(error);
    constexpr uint32_t kListingBytes = 1u << 20;
    std::vector<char> buffer(kListingBytes, '\0');
    auto rc = classes_get(id, 0, name.c_str(), buffer.data(), CV_SIZE_WORD(CV_TRANSFER_TEXT, kListingBytes));
    if (!rc)
        return no_handler("get", error);
    code = *rc;
    buffer.back() = '\0';
    text = buffer.data();
    return true;
}

bool config_get_int(const std::string &name, int32_t &value, int &code, std::string &error) {
    int id = classes_default();
    if (!id)
        return no_class(error);
    int32_t v = 0;
    auto rc = classes_get(id, 0, name.c_str(), &v, CV_SIZE_WORD(0, sizeof v));
    if (!rc)
        return no_handler("get", error);
    code = *rc;
    // Copied whatever code says: a handler that writes nothing yields 0, so check code before
    // using the value.
    value = v;
    return true;
}

bool config_set_text(const std::string &name, const std::string &text, int &code, std::string &error) {
    int id = classes_default();
    if (!id)
        return no_class(error);
    // The size counts the terminator: abc is passed as 4 bytes, an empty text as 1.
    auto rc = classes_set(id, 0, name.c_str(), text.c_str(), CV_SIZE_WORD(CV_TRANSFER_TEXT, text.size() + 1));
    if (!rc)
        return no_handler("set", error);
    code = *rc;
    return true;
}

bool config_set_file(const std::string &name, const std::string &path, int &code, std::string &error) {
    int id = classes_default();
    if (!id)
        return no_class(error);
    // Passes the path itself, not the file's contents; the transfer kind sets it apart from a
    // plain text value.
    auto rc = classes_set(id, 0, name.c_str(), path.c_str(), CV_SIZE_WORD(CV_TRANSFER_FILE, path.size() + 1));
    if (!rc)
        return no_handler("set", error);
    code = *rc;
    return true;
}

bool config_command(const std::string &command, int &code, std::string &error) {
    int id = classes_default();
    if (!id)
        return no_class(error);
    std::string unsaved;
    auto rc = classes_command(id, 0, command.c_str(), &unsaved);
    if (!rc)
        return no_handler("command", error);
    code = *rc;
    if (!unsaved.empty()) {
        error = "settings not saved: " + unsaved;
        // code is already set here, so a failed save returns false together with the handler's
        // answer.
        return false;
    }
    return true;
}

} // namespace host
