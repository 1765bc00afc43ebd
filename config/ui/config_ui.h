/* The configuration property sheet: the sheet itself, its General, Connection control and SSL
 * pages, the file chooser, and the configuration object every page reads and writes through.
 *
 * Pages never touch the settings record: every value goes through the module's own
 * configuration object by its "Config." key. All of it runs on the host's thread, inside
 * _cpmi_config.
 */
#pragma once

#include <cstdint>

#include "platform/object_types.h"
#include "platform/wkui.h"

namespace cp {

// The body of _cpmi_config: 0 when the configuration object cannot be opened (after a beep),
// else 1 once the sheet has closed. "Config.Save" is sent after OK and after Cancel alike.
int run_property_sheet();

// The file chooser of the pages. `path` (size bytes) may hold a path to start from; mode 0
// save, 1 an existing file, 2 any name. True with the chosen path in `path`.
bool select_file(char *path, int size, int mode, int title_id, int filter_id);
// The directory the chooser last started in (module-wide, at most 127 characters).
const char *last_directory();
void reset_last_directory();

// The sheet's open configuration object and its centring flag (valid during the sheet).
struct SheetState {
    cv_object object = 0;
    bool centre = false;
};
SheetState &sheet_state();

// Centres the sheet once: the first page to initialise does it.
void centre_sheet_once(WkuiWindow *page);

// Keyed access through the sheet's configuration object.
int32_t config_int(const char *name);
// At most size-1 characters of a text setting into buffer ("" when unavailable).
void config_text(const char *name, char *buffer, int size);
void set_config_int(const char *name, int32_t value);
void set_config_text(const char *name, const char *text);
// The same, for a value shown in `control` of `page`: true when it was taken; otherwise the
// reason (the host's, or the result code read out) is shown beside the control, which keeps
// what was typed, and the answer is false.
bool store_int(WkuiWindow *page, int control, const char *name, int32_t value);
bool store_text(WkuiWindow *page, int control, const char *name, const char *text);
// Why the last store was refused, as the host says it; `code` read out when it says nothing.
void refusal_reason(int code, char *buffer, int size);
// Whether a text setting has a value at all (an unset one leaves a get's buffer untouched).
bool config_text_is_set(const char *name);
// A file-valued setting with transfer kind 13. Get: the name of a fresh temporary copy of the
// setting's file into buffer; the result code (1 ok, -13 no such file). Set: the file `path`
// copied over the setting's file by the module; the result code.
int config_file_copy(const char *name, char *buffer, int size);
int set_config_file(const char *name, const char *path);
// A fresh, exclusively created temporary file of the host (at most 259 characters). False
// when the host gave none.
bool host_temp_file(char *buffer, int size);

// The page handlers (WkuiProc).
int general_page(WkuiWindow *page, int message, int control, void *context);
int ssl_page(WkuiWindow *page, int message, int control, void *context);
int connection_page(WkuiWindow *page, int message, int control, void *context);

// The template of dialog `name` in the UI library's form; static, never freed. nullptr when
// the module has no such dialog.
const WkuiTemplate *ui_template(const char *name);

// Help topics of the pages.
inline constexpr int kHelpGeneral = 81;
inline constexpr int kHelpSsl = 29;
// Shows a help topic through the host.
void show_help(int topic);

} // namespace cp
