// The sheet's configuration object: keyed reads and writes of the pages, and the host's help.
#include <cstdio>
#include <cstring>

#include "config/ui/config_ui.h"
#include "module/module_state.h"

namespace cp {

// Carries values between the pages and the host's object interface, always for the object held in
// the one shared sheet state. Host functions are checked before each call, and a missing one gives
// 0, empty text, false or no action. Values travel as text, as integers or through a file named by
// its path, with the size word marking text and file transfers. A result of 1 or more means
// success: the store functions show any other beside the control, while the plain setters drop it.
SheetState &sheet_state() {
    static SheetState state;
    return state;
}

// The first page to initialise centres its parent window and clears the flag, so pages opened
// later do not move the sheet again.
void centre_sheet_once(WkuiWindow *page) {
    if (!sheet_state().centre)
        return;
    centre_window(wkui_parent(page));
    sheet_state().centre = false;
}

// A failed read and a stored 0 look the same to the caller; the SSL page, for one, shows its
// default port for both.
int32_t config_int(const char *name) {
    const HostObjectInterface *objects = host_objects();
    int32_t value = 0;
    if (objects && objects->GetObjectInt && objects->GetObjectInt(sheet_state().object, name, &value) >= 1)
        return value;
    return 0;
}

void config_text(const char *name, char *buffer, int size) {
    if (size <= 0)
        return;
    buffer[0] = '\0';
    const HostObjectInterface *objects = host_objects();
    // A failed call may have left part of a value behind, so the buffer is emptied again; the line
    // after ends the text even if the host filled every byte.
    if (!objects || !objects->GetObjectString || objects->GetObjectString(sheet_state().object, name, buffer, size) < 1)
        buffer[0] = '\0';
    buffer[size - 1] = '\0';
}

void set_config_int(const char *name, int32_t value) {
    const HostObjectInterface *objects = host_objects();
    if (objects && objects->SetObjectInt)
        (void)objects->SetObjectInt(sheet_state().object, name, value);
}

void set_config_text(const char *name, const char *text) {
    const HostObjectInterface *objects = host_objects();
    if (objects && objects->SetObjectValue)
        (void)objects->SetObjectValue(sheet_state().object, name, 0, text, CV_SIZE_WORD(CV_TRANSFER_TEXT, 0));
}

void refusal_reason(int code, char *buffer, int size) {
    if (size <= 0)
        return;
    buffer[0] = '\0';
    // The host is not given the code, so its text can only concern a refusal it remembers itself:
    // call this straight after the failed store, before another one. Without such text, code -3
    // reads "Not accepted (result code -3)."
    if (host().RunHostUtility && host().RunHostUtility(HOST_UTILITY_SET_REFUSAL, buffer, size) && buffer[0])
        return;
    std::snprintf(buffer, static_cast<size_t>(size), "Not accepted (result code %d).", code);
}

namespace {

// Shows the outcome of a store of `control`'s value; true when it was taken.
bool shown_outcome(WkuiWindow *page, int control, int code) {
    if (code >= 1) {
        // A taken value clears the reason that an earlier refused try left beside the control.
        wkui_set_refusal(page, control, nullptr);
        return true;
    }
    char reason[512];
    refusal_reason(code, reason, sizeof reason);
    wkui_set_refusal(page, control, reason);
    return false;
}

} // namespace

bool store_int(WkuiWindow *page, int control, const char *name, int32_t value) {
    const HostObjectInterface *objects = host_objects();
    // A missing setter counts as code 0, a refusal, so the user sees that nothing was stored.
    if (!objects || !objects->SetObjectInt)
        return shown_outcome(page, control, 0);
    return shown_outcome(page, control, objects->SetObjectInt(sheet_state().object, name, value));
}

bool store_text(WkuiWindow *page, int control, const char *name, const char *text) {
    const HostObjectInterface *objects = host_objects();
    if (!objects || !objects->SetObjectValue)
        return shown_outcome(page, control, 0);
    return shown_outcome(page, control,
                         objects->SetObjectValue(sheet_state().object, name, 0, text,
                                                 CV_SIZE_WORD(CV_TRANSFER_TEXT, 0)));
}

bool config_text_is_set(const char *name) {
    const HostObjectInterface *objects = host_objects();
    // The first byte is a marker that tells an unset value from an empty one. If the host succeeds
    // but leaves the buffer alone, '\1' remains and the value is unset; an empty string overwrites
    // it with '\0' and counts as set.
    char buffer[4] = {'\1', '\0', '\0', '\0'};
    if (!objects || !objects->GetObjectString ||
        objects->GetObjectString(sheet_state().object, name, buffer, sizeof buffer) < 1)
        return false;
    return buffer[0] != '\1';
}

int config_file_copy(const char *name, char *buffer, int size) {
    if (size <= 0)
        return 0;
    buffer[0] = '\0';
    const HostObjectInterface *objects = host_objects();
    if (!objects || !objects->GetObjectString)
        return 0;
    int rc = objects->GetObjectString(sheet_state().object, name, buffer,
                                      CV_SIZE_WORD(CV_TRANSFER_FILE, static_cast<uint32_t>(size)));
    buffer[size - 1] = '\0';
    // No path is left after a failure, but the code is returned as it came, because the alias
    // editor treats -13 apart from other failures. On success the caller deletes the copy.
    if (rc < 1)
        buffer[0] = '\0';
    return rc;
}

// The host gets a path, not the contents, so the file must exist during the call; callers delete
// it afterwards.
int set_config_file(const char *name, const char *path) {
    const HostObjectInterface *objects = host_objects();
    if (!objects || !objects->SetObjectValue)
        return 0;
    return objects->SetObjectValue(sheet_state().object, name, 0, path, CV_SIZE_WORD(CV_TRANSFER_FILE, 260));
}

bool host_temp_file(char *buffer, int size) {
    if (size <= 0)
        return false;
    buffer[0] = '\0';
    // The call passes size 0, so the host never learns the caller's limit. The name lands in a
    // local buffer first and is copied only when it fits whole with its terminator: for size 20,
    // 19 characters pass and 20 fail, since a cut path would name another file.
    char name[260] = "";
    if (!host().RunHostUtility || !host().RunHostUtility(HOST_UTILITY_TEMPFILE, name, 0))
        return false;
    name[sizeof name - 1] = '\0';
    const size_t n = std::strlen(name);
    if (n == 0 || n >= static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, name, n + 1);
    return true;
}

void show_help(int topic) {
    if (host().RunHostUtility)
        (void)host().RunHostUtility(HOST_UTILITY_HELP, nullptr, topic);
}

} // namespace cp
