// The General page: port, time-out, interface, the two login checks, the global POP3 profile
// and logging, each shown from and stored to its "Config." key.
#include <cstdio>

#include "config/config_file.h"
#include "config/profile.h"
#include "config/settings.h"
#include "config/ui/config_ui.h"

namespace cp {
namespace {

// These ids hold only for this page's template. The other pages use some of the same numbers for
// other controls, 110 and 111 among them, so the enum stays in the unnamed namespace.
enum : int {
    kPort = 107,
    kTimeout = 110,
    kInterface = 108,
    kNewUids = 109,
    kNoNulPasswords = 111,
    kMarkRead = 102,
    kUnreadOnly = 103,
    kStatusHeaders = 104,
    kNoDelete = 105,
    kDeleteFinal = 106,
    kLogFile = 115,
    kSessionLogs = 116,
    kSessionLogging = 117,
};

constexpr int kTextSize = 1024;

// config_int() gives 0 when the value cannot be read, so the field then shows 0, just as it does
// for a stored 0.
void show_number(WkuiWindow *page, int control, const char *key) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(config_int(key)));
    wkui_set_text(page, control, text);
}

void show_text(WkuiWindow *page, int control, const char *key) {
    char text[kTextSize];
    config_text(key, text, sizeof text);
    wkui_set_text(page, control, text);
}

// A number field is stored as the text typed (the module reads it as decimal text), so that
// the host's check names what was typed when it is no number.
bool store_number(WkuiWindow *page, int control, const char *key) {
    char text[256];
    wkui_get_text(page, control, text, sizeof text);
    return store_text(page, control, key, text);
}

void initialise(WkuiWindow *page) {
    centre_sheet_once(page);
    standard_dialog_setup(page, 0);
    show_number(page, kPort, "Config.server_port");
    show_number(page, kTimeout, "Config.timeout");
    show_text(page, kInterface, "Config.interface");
    wkui_set_check(page, kNewUids, config_int("Config.new_uids") != 0);
    wkui_set_check(page, kNoNulPasswords, config_int("Config.no_nul_passwords") != 0);
    // One number carries five of the check boxes, one bit each; apply() puts it together again
    // with the same masks.
    const uint32_t profile = static_cast<uint32_t>(config_int("Config.default_profile"));
    wkui_set_check(page, kMarkRead, (profile & PROFILE_MARK_READ) != 0);
    // This box is the inverse of its bit: it is checked when PROFILE_SHOW_READ is clear. apply()
    // inverts it again at the other end, and the two places have to change together.
    wkui_set_check(page, kUnreadOnly, (profile & PROFILE_SHOW_READ) == 0);
    wkui_set_check(page, kStatusHeaders, (profile & PROFILE_SHOW_STATUS) != 0);
    wkui_set_check(page, kNoDelete, (profile & PROFILE_NO_DELETE) != 0);
    wkui_set_check(page, kDeleteFinal, (profile & PROFILE_DELETE_IS_FINAL) != 0);
    show_text(page, kLogFile, "Config.logfile");
    show_text(page, kSessionLogs, "Config.session_logging");
    wkui_set_check(page, kSessionLogging, config_int("Config.session_logmode") != 0);
}

// Stores every control; false when a value was refused (its reason is shown beside it and
// the rest is stored).
bool apply(WkuiWindow *page) {
    bool taken = store_number(page, kPort, "Config.server_port");
    taken &= store_number(page, kTimeout, "Config.timeout");
    set_config_int("Config.new_uids", wkui_is_checked(page, kNewUids) ? 1 : 0);
    set_config_int("Config.no_nul_passwords", wkui_is_checked(page, kNoNulPasswords) ? 1 : 0);

    char text[kTextSize];
    if (wkui_is_modified(page, kInterface)) {
        wkui_get_text(page, kInterface, text, 256);
        taken &= store_text(page, kInterface, "Config.interface", text);
    }

    uint32_t profile = 0;
    if (wkui_is_checked(page, kMarkRead))
        profile |= PROFILE_MARK_READ;
    if (!wkui_is_checked(page, kUnreadOnly))
        profile |= PROFILE_SHOW_READ;
    if (wkui_is_checked(page, kStatusHeaders))
        profile |= PROFILE_SHOW_STATUS;
    if (wkui_is_checked(page, kNoDelete))
        profile |= PROFILE_NO_DELETE;
    if (wkui_is_checked(page, kDeleteFinal))
        profile |= PROFILE_DELETE_IS_FINAL;
    set_config_int("Config.default_profile", static_cast<int32_t>(profile));

    // The global profile file follows the value the module now holds; a file that cannot be
    // written is skipped (the value itself is stored).
    const uint32_t stored = static_cast<uint32_t>(config_int("Config.default_profile"));
    (void)replace_profile_file(config_base_path("POP3.PRO"), stored, true);

    wkui_get_text(page, kLogFile, text, sizeof text);
    taken &= store_text(page, kLogFile, "Config.logfile", text);
    wkui_get_text(page, kSessionLogs, text, sizeof text);
    taken &= store_text(page, kSessionLogs, "Config.session_logging", text);
    set_config_int("Config.session_logmode", wkui_is_checked(page, kSessionLogging) ? 1 : 0);
    return taken;
}

} // namespace

int general_page(WkuiWindow *page, int message, int control, void *context) {
    switch (message) {
    case WKUI_INIT: initialise(page); return 1;
    case WKUI_HELP: show_help(kHelpGeneral); return 1;
    case WKUI_APPLY: return apply(page) ? 1 : WKUI_APPLY_REFUSED;
    default: return 0;
    }
}

} // namespace cp
