// The configuration property sheet: opens the configuration object, shows the three pages,
// and asks for a save however the sheet was closed.
#include "config/ui/config_ui.h"
#include "module/module_state.h"
#include "resources/strings.h"

namespace cp {
// Returns 0 with a beep when the object cannot be opened, and 1 in all other cases, whatever the
// sheet itself returned. The object must be open before the sheet runs, because the pages read
// their values through sheet_state().object as they initialise.
int run_property_sheet() {
    const HostObjectInterface *objects = host_objects();
    SheetState &state = sheet_state();
    state.object = 0;
    if (!objects || !objects->OpenConfigObject ||
        objects->OpenConfigObject("CORVANEP", "CORVANEP", &state.object, 0, host().config_cookie) != 1) {
        wkui_message_beep(0);
        return 0;
    }
    state.centre = true;

    // The page and sheet descriptions point into these buffers, so they have to live until
    // wkui_property_sheet() returns.
    char caption[80], general[80], connection[80], ssl[80];
    load_string(1, caption, sizeof caption);
    load_string(800, general, sizeof general);
    load_string(801, connection, sizeof connection);
    load_string(802, ssl, sizeof ssl);
    const WkuiSheetPage pages[] = {
        {ui_template("CONFIG"), general, general_page, nullptr, 1},
        {ui_template("CONFIG2"), connection, connection_page, nullptr, 1},
        {ui_template("CONFIG3"), ssl, ssl_page, nullptr, 1},
    };
    const WkuiSheet sheet{caption, host().GetHostValue ? host().GetHostValue(HOST_VALUE_MAIN_WINDOW) : 0,
                          WKUI_SHEET_NO_APPLY | WKUI_SHEET_HELP, 0, pages, 3};
    int result = wkui_property_sheet(&sheet);

    // A negative result skips the save, but the object is still released. The save needs the live
    // handle and therefore comes first.
    if (result >= 0 && objects->ObjectCommand)
        (void)objects->ObjectCommand(state.object, "Config.Save", nullptr, 0, 0, 0, 0);
    if (objects->ReleaseObject)
        objects->ReleaseObject(state.object);
    state.object = 0;
    return 1;
}

} // namespace cp
