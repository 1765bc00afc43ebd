// The Connection control page, so far: the alias file's name, shown and stored on Apply. The
// connection control list with its entry dialog and the alias editor come next; their buttons
// are disabled until then.
#include <initializer_list>

#include "config/ui/config_ui.h"

namespace cp {
namespace {

enum : int { kAliasFile = 111, kAdd = 120, kChange = 121, kRemove = 122, kEditAliases = 112 };

constexpr int kNameSize = 260;

} // namespace

int connection_page(WkuiWindow *page, int message, int control, void *context) {
    switch (message) {
    case WKUI_INIT: {
        centre_sheet_once(page);
        standard_dialog_setup(page, 0);
        char name[kNameSize];
        config_text("Config.popalias_file", name, sizeof name);
        wkui_set_text(page, kAliasFile, name);
        for (int id : {kAdd, kChange, kRemove, kEditAliases})
            wkui_enable(page, id, 0);
        return 1;
    }
    case WKUI_HELP: show_help(kHelpGeneral); return 1;
    case WKUI_APPLY: {
        char name[kNameSize - 1]; // at most 258 characters
        wkui_get_text(page, kAliasFile, name, sizeof name);
        set_config_text("Config.popalias_file", name);
        return 1;
    }
    default: return 0;
    }
}

} // namespace cp
