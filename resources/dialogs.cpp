// The five dialog templates of the module: the General, Connection control and SSL pages of
// the configuration sheet, the connection control entry dialog and the login alias editor.
#include "resources/dialogs.h"

#include <cstddef>

namespace cp {
namespace {

using K = ControlKind;
constexpr int kNone = kNoControlId;

// Each group title is written once and used both as the frame's label and as the group of the
// controls inside it, so the two cannot drift apart.

// "CONFIG": the General page.
constexpr char kGeneral[] = " General ";
constexpr char kProfile[] = " Global POP3 Profile Settings ";
constexpr char kLogging[] = " Logging ";

constexpr DialogControl kConfig[] = {
    {kNone, K::Group, kGeneral, nullptr},
    {107, K::Edit, "Listen on TCP p&ort:", kGeneral},
    {110, K::Edit, "&Timeout:", kGeneral},
    {kNone, K::Static, "secs", kGeneral},
    {108, K::Edit, "IP &Interface to use:", kGeneral},
    {kNone, K::Static, "(Please see 'Help' before entering an interface address)", kGeneral},
    {109, K::Check, "Enable 'Daylight Savings-proof' message IDs (see help)", kGeneral},
    {111, K::Check, "Refuse access when no password is defined", kGeneral},
    {kNone, K::Group, kProfile, nullptr},
    {102, K::Check, "&Mark successfully-retrieved mail as 'Read'", kProfile},
    {103, K::Check, "Offer only &unread mail to connected clients", kProfile},
    {104, K::Check, "Manufacture unix-style '&status' headers", kProfile},
    {105, K::Check, "Ignore POP3 &delete commands", kProfile},
    {106, K::Check, "POP3 deletions sur&vive broken connections", kProfile},
    {kNone, K::Group, kLogging, nullptr},
    {115, K::Edit, "&General logging:", kLogging},
    {kNone, K::Static, "(Filename)", kLogging},
    {116, K::Edit, "&Session logging:", kLogging},
    {kNone, K::Static, "(Directory)", kLogging},
    {117, K::Check, "&Enable session logging", kLogging},
};

// "CONFIG2": the Connection control page. Static 87 is not shown: it holds the list's column
// template (title, width and format number of each column), which the list control reads.
constexpr char kAcl[] = " Connection control ";
constexpr char kAliasFile[] = " POP3 login aliasing file ";

constexpr DialogControl kConfig2[] = {
    {kNone, K::Group, kAcl, nullptr},
    {87, K::Static, "IP Address or range,174,17;Allow,50,21;Refuse,50,21;Plaintext,50,21;Whitelist,50,21", kAcl},
    {100, K::List, nullptr, kAcl},
    {150, K::Header, nullptr, kAcl},
    {180, K::Static, nullptr, nullptr}, // the comment of the selected entry
    {120, K::Button, "&Add restriction", nullptr},
    {121, K::Button, "&Change selection", nullptr},
    {122, K::Button, "&Remove selection", nullptr},
    {kNone, K::Group, kAliasFile, nullptr},
    {111, K::Edit, nullptr, kAliasFile},
    {112, K::Button, "&Edit...", kAliasFile},
    {113, K::Static, nullptr, kAliasFile}, // which file the name stands for
};

// "CONFIG3": the SSL page. Statics 151 and 153 carry the captions of edits 152 and 154 and
// are enabled and disabled with them.
constexpr char kTls[] = " SSL/TLS support ";
constexpr char kDirectTls[] = " Support for deprecated direct-connect SSL ";
constexpr char kCertFile[] = " Server's SSL certificate file ";
constexpr char kCertCreate[] = " Certificate creation and management ";

constexpr DialogControl kConfig3[] = {
    {kNone, K::Group, kTls, nullptr},
    {101, K::Check, "Enable support for SSL/TLS secure connections", kTls},
    {102, K::Check, "Disable plaintext logins for non-SSL connections", kTls},
    {kNone, K::Static,
     "When you enable SSL, you must install a certificate using the controls below before SSL "
     "support will be available.",
     kTls},
    {kNone, K::Group, kDirectTls, nullptr},
    {150, K::Check, "Enabled (changing this control requires a Corvane restart)", kDirectTls},
    {151, K::Static, "Port (see help):", kDirectTls},
    {152, K::Edit, nullptr, kDirectTls},
    {153, K::Static, "Interface:", kDirectTls},
    {154, K::Edit, nullptr, kDirectTls},
    {kNone, K::Group, kCertFile, nullptr},
    {110, K::Edit, "Filename:", kCertFile},
    {120, K::Button, "Browse...", kCertFile},
    {kNone, K::Group, kCertCreate, nullptr},
    {kNone, K::Static,
     "The server can create a low-security self-signed certificate for you, or prepare a "
     "certificate request to send to a certification authority. Click 'create' to start either "
     "process.",
     kCertCreate},
    {112, K::Button, "&Create...", kCertCreate},
};

// "ACME": one entry of the connection control list. Buttons 1 and 2 are the dialog's OK and
// Cancel; 9 is its Help.
constexpr char kRange[] = " Specify address or range of addresses for entry ";
constexpr char kAttributes[] = " Attributes for this entry ";

constexpr DialogControl kAcme[] = {
    {kNone, K::Group, kRange, nullptr},
    {101, K::Edit, "Address range - &from:", kRange},
    {102, K::Edit, "&To:", kRange},
    {kNone, K::Static,
     "To create an entry that applies to a single address, leave the \"to\" field empty", kRange},
    {kNone, K::Group, kAttributes, nullptr},
    {103, K::Edit, "Com&ment text:", kAttributes},
    {200, K::Radio, "&Allow connections", kAttributes},
    {201, K::Radio, "&Refuse connections", kAttributes},
    {300, K::Check, "Allow plaintext logins even if they would otherwise be disabled", kAttributes},
    {301, K::Check, "Whitelist (exempt this address range from short-term blacklisting actions)",
     kAttributes},
    {1, K::Button, "OK", nullptr},
    {9, K::Button, "Help", nullptr},
    {2, K::Button, "Cancel", nullptr},
};

// "FEDITP": the login alias file editor. Buttons 1 and 2 are Save and Cancel. The last static
// is an example line in the alias file's own form (login name '=' local user name).
constexpr DialogControl kFeditp[] = {
    {101, K::MultiLineEdit, nullptr, nullptr},
    {102, K::Button, "Cut", nullptr},
    {103, K::Button, "Copy", nullptr},
    {104, K::Button, "Paste", nullptr},
    {1, K::Button, "Save", nullptr},
    {2, K::Button, "Cancel", nullptr},
    {105, K::Static,
     "Each line should contain an equation consisting of a login name, an '=' sign, and a real "
     "local username. This can be used in systems such as NDS to allow a user to perform POP3 "
     "logins using a simple username instead of a full NDS name.",
     nullptr},
    {kNone, K::Static, "jsmith = .CN=John_Smith.OU=Sales.O=Example", nullptr},
};

template <std::size_t N>
constexpr DialogTemplate make_template(const char *name, const char *title,
                                       const DialogControl (&controls)[N]) {
    return {name, title, controls, static_cast<int>(N)};
}

constexpr DialogTemplate kTemplates[] = {
    make_template("CONFIG", "General", kConfig),
    make_template("CONFIG2", "Connection control", kConfig2),
    make_template("CONFIG3", "SSL", kConfig3),
    make_template("ACME", "Edit connection control entry", kAcme),
    make_template("FEDITP", "POP3 Login Aliases", kFeditp),
};

// Letters compared without regard to case, in ASCII whatever the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    return *a == *b;
}

} // namespace

const DialogTemplate *dialog_template(const char *name) {
    if (!name)
        return nullptr;
    for (const auto &entry : kTemplates)
        if (same_name(entry.name, name))
            return &entry;
    return nullptr;
}

} // namespace cp
