/* Host objects: the module's console, its session items, property handles and configuration
 * objects, and the registry of object classes whose keyed handlers the host routes to.
 * Every service is thread-safe; no lock is held while a module handler runs, so a handler
 * may call back into the host.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/object_types.h"

namespace host {

// ---- HostObjectInterface services ------------------------------------------------------
int ob_CreateObject(const char *class_name, const char *name, cv_object *out, int reserved);
void ob_ReleaseObject(cv_object object);
int ob_GetObjectString(cv_object object, const char *name, char *buffer, uint64_t size_word);
int ob_GetObjectInt(cv_object object, const char *name, int32_t *value);
int ob_SetObjectValue(cv_object object, const char *name, int reserved, const void *data, uint64_t size);
int ob_SetObjectInt(cv_object object, const char *name, int32_t value);
int ob_ObjectCommand(cv_object object, const char *command, const void *data, uint64_t size, int r1, int r2, int r3);
int ob_CreateChildObject(cv_object parent, const char *name, const char *class_name, cv_object *out, int reserved);
void ob_DestroyObject(cv_object object);
int ob_OpenObjectProperties(cv_object object, cv_object *properties);
void ob_CloseObjectProperties(cv_object object, cv_object properties);
int ob_RegisterObjectClass(const ClassDescriptor *descriptor);
intptr_t ob_DefaultClassHandler(int class_id, int request, intptr_t arg);
int ob_OpenConfigObject(const char *class_name, const char *name, cv_object *out, int reserved, intptr_t cookie);

// ---- For the control interface -----------------------------------------------------------
struct SessionItem {
    cv_object handle = 0;
    int number = 0;          // as in the "[session N ADDRESS]" console tag
    uint64_t connection = 0; // the TCP library's id of its connection (tcp_abort_connection)
    std::string username, ip_address, start_time;
};
// The live session items, oldest first.
[[nodiscard]] std::vector<SessionItem> objects_sessions();

// The client's address ("IPAddress") of the session the calling thread serves: the session
// item on which this thread last set that value, while the item lives. Empty otherwise.
[[nodiscard]] std::string objects_thread_client_address();

// The text values ("Title", "Status", "Owner", "SessionLimit") of the first console object;
// empty when none.
[[nodiscard]] std::map<std::string, std::string> objects_console_texts();

// A stored value of a console or session item as text; false when the object or the value
// does not exist.
[[nodiscard]] bool objects_value(cv_object object, const std::string &name, std::string &out);
// The last "SetPause" value sent to the object, -1 when none.
[[nodiscard]] int objects_pause_value(cv_object object);

// Keyed settings through the handlers of the registered class (the one named "CORVANEP",
// else the first). Each answers the handler's result code; `error` is set instead (and
// false returned) when no class is registered or the handler entry is empty.
[[nodiscard]] bool config_get_text(const std::string &name, std::string &text, int &code, std::string &error);
[[nodiscard]] bool config_get_int(const std::string &name, int32_t &value, int &code, std::string &error);
[[nodiscard]] bool config_set_text(const std::string &name, const std::string &text, int &code, std::string &error);
// A text of up to 1 MiB (the abuse lists: "Config.Blacklist", "Config.AccountLocks").
[[nodiscard]] bool config_get_listing(const std::string &name, std::string &text, int &code, std::string &error);
// Hands the module the file at `path` for a file setting (transfer kind 13).
[[nodiscard]] bool config_set_file(const std::string &name, const std::string &path, int &code, std::string &error);
// Runs a keyed command; false with the reason when there is no handler, or when a save
// ("Config.Save") failed in a part, code then holding the handler's answer.
[[nodiscard]] bool config_command(const std::string &command, int &code, std::string &error);

} // namespace host
