// Interactive certificate creation: a dialog on the web console asks for the server name, the
// file and the validity, then writes a self-signed certificate with its key (mode 0600).
// Security: an existing file is replaced only when the administrator asks for it.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "certui_internal.h"
#include "platform/baselib.h"
#include "platform/tcpip_cert.h"
#include "platform/wkui.h"

namespace {

// The handler and the read functions address controls by these numbers. The group and the fixed
// texts, which no code reads or changes, carry -1 in the table instead.
enum : int {
    kName = 101,
    kFile = 102,
    kDays = 103,
    kReplace = 104,
    kResult = 105,
    kRequest = 106,
    kCreate = 1,
    kClose = 2
};

constexpr char kGroup[] = " Self-signed certificate ";
constexpr WkuiControl kControls[] = {
    {-1, WKUI_GROUP, kGroup, nullptr},
    {kName, WKUI_EDIT, "Server &name:", kGroup},
    {kFile, WKUI_EDIT, "Certificate &file:", kGroup},
    {kDays, WKUI_EDIT, "&Valid for:", kGroup},
    {-1, WKUI_STATIC, "days", kGroup},
    {kReplace, WKUI_CHECK, "&Replace the file if it exists", kGroup},
    {-1, WKUI_STATIC,
     "The certificate and its private key are written to one PEM file that only its owner can read "
     "(mode 0600). Clients will warn that it is self-signed. Select the file afterwards with "
     "\"Browse...\" on the SSL page.",
     kGroup},
    {-1, WKUI_STATIC,
     "For a certificate from a certification authority, \"Create request\" writes a new private key to "
     "the file named above (mode 0600) and the request beside it (.csr). Send the request to the "
     "authority; put the certificate it returns in front of the key in that file.",
     kGroup},
    {kResult, WKUI_STATIC, "", nullptr},
    {kCreate, WKUI_BUTTON, "&Create", nullptr},
    {kRequest, WKUI_BUTTON, "Create re&quest", nullptr},
    {kClose, WKUI_BUTTON, "Close", nullptr},
};
// The row count is computed from the array, so a control added to kControls needs no second change
// here.
constexpr WkuiTemplate kDialog = {"CERTNEW", "Create a self-signed certificate", kControls,
                                  static_cast<int>(sizeof kControls / sizeof kControls[0])};

// The state of one dialog run, handed to the handler as its context pointer. It lives on the stack
// of tcp_create_cert_interactive, so it is valid only until standard_dialog returns; out stays the
// caller's buffer of size bytes.
struct Request {
    const char *server_name;
    char *out;
    int size;
    int created;
};

std::string text_of(WkuiWindow *window, int control) {
    char buffer[1024];
    wkui_get_text(window, control, buffer, sizeof buffer);
    return buffer;
}

// The checks form one chain: the first that fails supplies the message, and the writing call comes
// last, so nothing is written until every field has passed. The outcome goes to the result line
// either way.
void create(WkuiWindow *window, Request &request) {
    const std::string name = text_of(window, kName);
    const std::string file = text_of(window, kFile);
    // Text without a leading number, or an empty field, gives 0 and is refused by the range check
    // below; "30 days" gives 30.
    const int days = std::atoi(text_of(window, kDays).c_str());
    std::string result;
    struct stat st {};
    if (!certui::valid_server_name(name))
        result = "Enter the server name that clients connect to (a host name or an address).";
    else if (file.empty() || file[0] != '/')
        result = "Enter the certificate file as a full path.";
    else if (days < 1 || days > 36500)
        result = "The validity must be 1 to 36500 days.";
    else if (::stat(file.c_str(), &st) == 0 && !wkui_is_checked(window, kReplace))
        result = "The file exists; check \"Replace the file if it exists\" to overwrite it.";
    else if (static_cast<int>(file.size()) >= request.size)
        result = "The file name is too long.";
    else if (!tcp_create_self_signed(file.c_str(), name.c_str(), days))
        result = "The certificate could not be written to " + file + ".";
    else {
        // The length check above leaves room for the terminator: a size of 16 admits at most 15
        // characters. A second successful creation overwrites the first path, while a later
        // failure leaves the path and created as they were.
        std::memcpy(request.out, file.c_str(), file.size() + 1);
        request.created = 1;
        result = "Created " + file + " for " + name + ", valid for " + std::to_string(days) + " days.";
    }
    wkui_set_text(window, kResult, result.c_str());
}

// The request's file: the key file's name with ".csr" for its extension.
std::string request_name(const std::string &key_file) {
    // A dot counts only after the last slash, so a dot in a directory name is not taken for an
    // extension: "/a/server.pem" gives "/a/server.csr", but "/my.d/server" gives
    // "/my.d/server.csr".
    size_t slash = key_file.rfind('/');
    size_t dot = key_file.rfind('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? key_file.substr(0, dot)
                                                                                                : key_file;
    return stem + ".csr";
}

// Leaves the dialog's Request untouched, so a run that only makes a request still returns 0 to the
// caller. One existing file of the two is enough to require the replace box.
void create_request(WkuiWindow *window) {
    const std::string name = text_of(window, kName);
    const std::string file = text_of(window, kFile);
    const std::string csr = request_name(file);
    struct stat st {};
    std::string result;
    if (!certui::valid_server_name(name))
        result = "Enter the server name that clients connect to (a host name or an address).";
    else if (file.empty() || file[0] != '/')
        result = "Enter the key file as a full path.";
    else if ((::stat(file.c_str(), &st) == 0 || ::stat(csr.c_str(), &st) == 0) && !wkui_is_checked(window, kReplace))
        result = "The key or request file exists; check \"Replace the file if it exists\" to overwrite it.";
    else if (!certui::create_request(file, csr, name))
        result = "The request could not be written.";
    else
        result = "Wrote the key to " + file + " and the request for " + name + " to " + csr + ".";
    wkui_set_text(window, kResult, result.c_str());
}

// Returns 1 for the messages dealt with here and 0 for all others, the Close button among them.
int handler(WkuiWindow *window, int message, int control, void *context) {
    Request &request = *static_cast<Request *>(context);
    if (message == WKUI_INIT) {
        standard_dialog_setup(window, 0);
        wkui_set_text(window, kName, request.server_name ? request.server_name : "");
        char path[1024];
        // With no base directory set this yields "./SERVER.PEM", which the full-path checks refuse
        // until the user edits it.
        pth_make_path(path, sizeof path, "base:", "SERVER.PEM");
        wkui_set_text(window, kFile, path);
        wkui_set_text(window, kDays, "365");
        return 1;
    }
    if (message == WKUI_COMMAND && control == kCreate) {
        create(window, request);
        return 1;
    }
    if (message == WKUI_COMMAND && control == kRequest) {
        create_request(window);
        return 1;
    }
    return 0;
}

} // namespace

// Returns 1 when at least one certificate was created during the dialog, with the path of the last
// one in out; otherwise 0.
extern "C" int tcp_create_cert_interactive(struct WkuiWindow *owner, const char *server_name, char *out, int size) {
    if (!out || size <= 0)
        return 0;
    // Cleared before the dialog opens, so out is an empty string whenever 0 is returned past this
    // point.
    out[0] = '\0';
    Request request{server_name, out, size, 0};
    (void)standard_dialog(&kDialog, handler, &request, 0);
    return request.created;
}
