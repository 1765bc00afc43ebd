// The entry dialog "ACME": one connection control entry's range (IPv4 or IPv6), comment and
// flags.
//
// The dialog works on a scratch copy of the entry: an OK refused for a short address and then
// a Cancel leave the entry as it was.
#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/ui/config_ui.h"
#include "config/ui/config_ui_acl.h"
#include "module/module_state.h"

namespace cp {
namespace {

enum : int {
    kOk = 1,
    kCancel = 2,
    kHelp = 9,
    kFrom = 101,
    kTo = 102,
    kComment = 103,
    kAllow = 200,
    kRefuse = 201,
    kPlaintext = 300,
    kWhitelist = 301,
};

constexpr int kAddressChars = 256; // at most 255 characters
constexpr int kCommentChars = 1024;

struct EntryDialog {
    AclEntry entry; // the scratch copy
    int help_topic = 0;
};

void show_address(WkuiWindow *window, int control, uint32_t address) {
    if (address == 0) {
        wkui_set_text(window, control, "");
        return;
    }
    unsigned char o[4];
    std::memcpy(o, &address, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    wkui_set_text(window, control, text);
}

// An IPv6 entry: the from field holds its first address or its prefix ("2001:db8::/32"), the
// to field its last address, empty for a single address or a prefix.
void show_ipv6(WkuiWindow *window, const AclEntry &entry) {
    char text[INET6_ADDRSTRLEN + 4] = "";
    inet_ntop(AF_INET6, entry.from6.data(), text, INET6_ADDRSTRLEN);
    if (entry.prefix6 >= 0)
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), "/%d", entry.prefix6);
    wkui_set_text(window, kFrom, text);
    text[0] = '\0';
    const bool single = entry.to6 == std::array<uint8_t, 16>{};
    if (entry.prefix6 < 0 && !single)
        inet_ntop(AF_INET6, entry.to6.data(), text, INET6_ADDRSTRLEN);
    wkui_set_text(window, kTo, text);
}

void follow_radios(WkuiWindow *window) {
    const int allow = wkui_is_checked(window, kAllow);
    wkui_enable(window, kPlaintext, allow);
    wkui_enable(window, kWhitelist, allow);
}

void initialise(WkuiWindow *window, const AclEntry &entry) {
    if (entry.ipv6) {
        show_ipv6(window, entry);
    } else {
        show_address(window, kFrom, entry.from);
        show_address(window, kTo, entry.to);
    }
    wkui_set_text(window, kComment, entry.comment.c_str());
    wkui_set_check(window, (entry.flags & ACL_REFUSE) ? kRefuse : kAllow, 1);
    wkui_set_check(window, kPlaintext, (entry.flags & ACL_ALLOW_PLAINTEXT) != 0);
    wkui_set_check(window, kWhitelist, (entry.flags & ACL_WHITELIST) != 0);
    follow_radios(window);
    wkui_set_focus(window, kFrom);
}

// OK: the fields read into the scratch entry only when both addresses have four parts (IPv4),
// or both are IPv6 text (a from field with a ':' is an IPv6 address or prefix).
bool accept(WkuiWindow *window, AclEntry &entry) {
    char text[kAddressChars];
    char to_text[kAddressChars];
    uint32_t from = 0, to = 0;
    AclEntry range;
    wkui_get_text(window, kFrom, text, sizeof text);
    wkui_get_text(window, kTo, to_text, sizeof to_text);
    // A refused field says why beside it (the beep alone names neither).
    auto refuse = [window](int control, const char *why) {
        wkui_set_refusal(window, control, why);
        return false;
    };
    constexpr char kNeedsFour[] = "An IPv4 address needs four numbers separated by dots, as 10.0.0.1.";
    if (std::strchr(text, ':')) {
        if (!acl_dialog_ipv6_range(text, to_text, range))
            return refuse(kFrom, "Not an IPv6 address, range or prefix (2001:db8::1, with an IPv6 \"to\", or "
                                 "2001:db8::/64).");
    } else {
        if (!acl_dialog_address(text, from))
            return refuse(kFrom, kNeedsFour);
        if (to_text[0] && !acl_dialog_address(to_text, to))
            return refuse(kTo, kNeedsFour);
    }
    char comment[kCommentChars];
    wkui_get_text(window, kComment, comment, sizeof comment);
    uint32_t flags = 0;
    if (wkui_is_checked(window, kPlaintext))
        flags |= ACL_ALLOW_PLAINTEXT;
    if (wkui_is_checked(window, kWhitelist))
        flags |= ACL_WHITELIST;
    if (wkui_is_checked(window, kRefuse))
        flags |= ACL_REFUSE;
    // Kept as entered: a range given backwards is put in order when the module loads the file.
    entry.from = from;
    entry.to = to;
    entry.ipv6 = range.ipv6;
    entry.from6 = range.from6;
    entry.to6 = range.to6;
    entry.prefix6 = range.prefix6;
    entry.comment = comment;
    entry.flags = flags;
    return true;
}

int entry_dialog(WkuiWindow *window, int message, int control, void *context) {
    auto *state = static_cast<EntryDialog *>(context);
    switch (message) {
    case WKUI_INIT: initialise(window, state->entry); return 1;
    case WKUI_COMMAND:
        switch (control) {
        case kAllow:
        case kRefuse: follow_radios(window); return 1;
        case kOk:
            if (accept(window, state->entry))
                wkui_end_dialog(window, kOk);
            else
                wkui_message_beep(0);
            return 1;
        case kHelp:
            if (state->help_topic)
                show_help(state->help_topic);
            return 1;
        default: return 0;
        }
    default: return 0;
    }
}

// Runs the dialog on `entry`'s copy; true (the copy in `entry`) after OK.
bool run_entry_dialog(AclEntry &entry, const char *dialog, int help_topic) {
    EntryDialog state{entry, help_topic};
    const int result = standard_dialog(ui_template(dialog), entry_dialog, &state, 0);
    if (result != kOk)
        return false;
    entry = std::move(state.entry);
    return true;
}

} // namespace

bool acl_dialog_address(const char *text, uint32_t &address) {
    unsigned char octets[4] = {0, 0, 0, 0};
    int parts = 0;
    const char *p = text;
    while (parts < 4) {
        octets[parts++] = static_cast<unsigned char>(std::atoi(p) & 0xFF);
        const char *dot = std::strchr(p, '.');
        if (!dot)
            break;
        p = dot + 1;
    }
    if (parts < 4)
        return false;
    std::memcpy(&address, octets, 4);
    return true;
}

bool acl_dialog_ipv6_range(const char *from, const char *to, AclEntry &range) {
    AclEntry first, last;
    if (!from || !to || !acl_parse_ipv6_from(from, first))
        return false;
    if (to[0]) {
        if (first.prefix6 >= 0 || std::strchr(to, '/') || !acl_parse_ipv6_from(to, last))
            return false;
        first.to6 = last.from6;
    }
    range.ipv6 = true;
    range.from = range.to = 0;
    range.from6 = first.from6;
    range.to6 = first.to6;
    range.prefix6 = first.prefix6;
    return true;
}

bool edit_acl_entry(PageAclList &, PageAclItem &item, const char *dialog, int help_topic) {
    return run_entry_dialog(item.entry, dialog, help_topic);
}

bool add_acl_entry(PageAclList &list, const char *dialog, int help_topic) {
    AclEntry entry{};
    if (!run_entry_dialog(entry, dialog, help_topic))
        return false;
    list.append(std::move(entry));
    return true;
}

} // namespace cp
