/* Registered object classes: copies of the module's ClassDescriptor records and the calls of
 * their keyed handlers (entries 6 get, 8 set, 10 command). Used by host_objects.cpp and the
 * control interface; callers hold no lock while a handler runs.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/object_types.h"

namespace host {

// The id of the class named `class_name` (no regard to case), 0 when none.
[[nodiscard]] int classes_find(const char *class_name);
// The class the control interface talks to: "CORVANEP" if registered, else the first; 0 none.
[[nodiscard]] int classes_default();

// Calls of the class's handlers; nullopt when the class or the handler entry does not exist.
[[nodiscard]] std::optional<int> classes_get(int class_id, cv_object object, const char *name, void *buffer,
                                             uint64_t size_word);
[[nodiscard]] std::optional<int> classes_set(int class_id, cv_object object, const char *name, const void *data,
                                             uint64_t size_word);
// "Config.Save" runs under a SaveReport: when a part of the save failed, the console shows
// "Settings not saved: <reason>" and *unsaved (when given) gets the reason; otherwise *unsaved
// is emptied. The handler's code is returned as it answered.
[[nodiscard]] std::optional<int> classes_command(int class_id, cv_object object, const char *command,
                                                 std::string *unsaved = nullptr);

} // namespace host
