// The SSL page: STLS and plaintext logins, the direct-TLS port, the certificate file (chosen
// with the file chooser and stored at once) and certificate creation.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ui/config_ui.h"
#include "module/module_state.h"
#include "platform/tcpip_cert.h"

namespace cp {
namespace {

// The ids from kPortCaption to kInterface must stay consecutive, 151 to 154, because
// follow_checks() walks them as a range. A control numbered in between would be enabled and
// disabled along with them.
enum : int {
    kTls = 101,
    kNoPlaintext = 102,
    kDirectTls = 150,
    kPortCaption = 151,
    kPort = 152,
    kInterfaceCaption = 153,
    kInterface = 154,
    kCertFile = 110,
    kBrowse = 120,
    kCreate = 112,
};

constexpr uint32_t kModeTls = 0x1;
constexpr uint32_t kModeDirectTls = 0x8;
constexpr int kDefaultDirectPort = 995;
constexpr int kCertificateTitle = 5000; // the resources hold no such string
constexpr int kCertificateFilter = 51;

// Changes only whether the dependent controls can be used. Their checks and texts stay, so
// switching direct TLS off and on again brings back the port that was typed.
void follow_checks(WkuiWindow *page) {
    wkui_enable(page, kNoPlaintext, wkui_is_checked(page, kTls));
    const int direct = wkui_is_checked(page, kDirectTls);
    for (int id = kPortCaption; id <= kInterface; ++id)
        wkui_enable(page, id, direct);
}

void initialise(WkuiWindow *page) {
    centre_sheet_once(page);
    standard_dialog_setup(page, 0);
    const uint32_t mode = static_cast<uint32_t>(config_int("Config.ssl_mode"));
    wkui_set_check(page, kTls, (mode & kModeTls) != 0);
    wkui_set_check(page, kDirectTls, (mode & kModeDirectTls) != 0);
    wkui_set_check(page, kNoPlaintext, config_int("Config.login_disabled") != 0);
    char text[260];
    int port = config_int("Config.ssld_port");
    // A stored port of 0 is shown as 995, the usual port for POP3 over TLS. The next apply() reads
    // the field, so that 995 is then stored as the actual value.
    std::snprintf(text, sizeof text, "%d", port == 0 ? kDefaultDirectPort : port);
    wkui_set_text(page, kPort, text);
    config_text("Config.ssld_interface", text, sizeof text);
    wkui_set_text(page, kInterface, text);
    config_text("Config.ssl_certfile", text, sizeof text);
    wkui_set_text(page, kCertFile, text);
    // Comes last because it reads the check boxes set above.
    follow_checks(page);
}

// Stores every control; false when a value was refused (its reason shown beside it).
bool apply(WkuiWindow *page) {
    uint32_t mode = 0;
    if (wkui_is_checked(page, kTls))
        mode |= kModeTls;
    if (wkui_is_checked(page, kDirectTls))
        mode |= kModeDirectTls;
    set_config_int("Config.ssl_mode", static_cast<int32_t>(mode));
    set_config_int("Config.login_disabled", wkui_is_checked(page, kNoPlaintext) ? 1 : 0);
    // The port as typed (the module reads it as decimal text), so that a refusal names it.
    char text[256];
    wkui_get_text(page, kPort, text, sizeof text);
    bool taken = store_text(page, kPort, "Config.ssld_port", text);
    if (wkui_is_modified(page, kInterface)) {
        wkui_get_text(page, kInterface, text, sizeof text);
        taken &= store_text(page, kInterface, "Config.ssld_interface", text);
    }
    return taken;
}

void browse(WkuiWindow *page) {
    char path[256];
    config_text("Config.ssl_certfile", path, sizeof path);
    if (!select_file(path, sizeof path, 1, kCertificateTitle, kCertificateFilter))
        return;
    // Stored at once, once the host found it a certificate the server can use; otherwise the
    // field keeps the file in use and the reason names the one chosen.
    const HostObjectInterface *objects = host_objects();
    const int code = objects && objects->SetObjectValue
                         ? objects->SetObjectValue(sheet_state().object, "Config.ssl_certfile", 0, path,
                                                   CV_SIZE_WORD(CV_TRANSFER_TEXT, 0))
                         : 0;
    if (code >= 1) {
        wkui_set_text(page, kCertFile, path);
        wkui_set_refusal(page, kCertFile, nullptr);
        return;
    }
    char reason[512], shown[800];
    refusal_reason(code, reason, sizeof reason);
    std::snprintf(shown, sizeof shown, "Not stored: %s", reason);
    wkui_set_refusal(page, kCertFile, shown);
}

void create(WkuiWindow *page) {
    char name[256] = "";
    // The host returns the server name as a pointer carried in an integer. With 0, or no such host
    // function, the name stays empty and the certificate dialog is still started.
    const intptr_t value = host().GetHostValue ? host().GetHostValue(HOST_VALUE_SERVER_NAME) : 0;
    if (value)
        std::snprintf(name, sizeof name, "%.254s", reinterpret_cast<const char *>(value));
    char output[256] = "";
    (void)tcp_create_cert_interactive(page, name, output, sizeof output);
    wkui_set_focus(page, kCreate);
}

} // namespace

int ssl_page(WkuiWindow *page, int message, int control, void *context) {
    switch (message) {
    case WKUI_INIT: initialise(page); return 1;
    case WKUI_HELP: show_help(kHelpSsl); return 1;
    case WKUI_APPLY: return apply(page) ? 1 : WKUI_APPLY_REFUSED;
    case WKUI_COMMAND:
        switch (control) {
        case kTls:
        case kDirectTls: follow_checks(page); return 1;
        case kBrowse: browse(page); return 1;
        case kCreate: create(page); return 1;
        default: return 0;
        }
    default: return 0;
    }
}

} // namespace cp
