// The Connection control page: the connection control list with its entry dialog, and the
// login alias file's name and contents (the contents in the text editor).
//
// The list is read from a temporary copy of the module's file and handed back whole on Apply
// through another temporary file; both are deleted once used.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "config/ui/config_ui.h"
#include "config/ui/config_ui_acl.h"

namespace cp {
namespace {

enum : int {
    kTemplate = 87,
    kList = 100,
    kHeader = 150,
    kComment = 180,
    kAliasFile = 111,
    kEditAliases = 112,
    kAdd = 120,
    kChange = 121,
    kRemove = 122,
    kHelpButton = 9,
    kHelpCommand = 25,
    kHelpKey = 32651,
};

constexpr int kNameSize = 260;
constexpr int kHelpAcl = 81;

// One sheet at a time runs on the host's thread: the page's list is the module's one.
PageAclList &page_list() {
    static PageAclList list;
    return list;
}

void show_comment(WkuiWindow *page, const PageAclItem *item) {
    wkui_set_text(page, kComment, item ? item->entry.comment.c_str() : "");
}

void load_list(PageAclList &list) {
    list = PageAclList{};
    char temp[kNameSize];
    if (config_file_copy("Config.acls_file", temp, sizeof temp) < 1 || !temp[0])
        return;
    AclList loaded;
    (void)acl_load(loaded, temp);
    (void)::unlink(temp);
    for (const AclEntry &entry : *loaded.entries())
        list.append(entry);
}

void initialise(WkuiWindow *page) {
    centre_sheet_once(page);
    standard_dialog_setup(page, 0);
    PageAclList &list = page_list();
    load_list(list);
    char name[kNameSize];
    config_text("Config.popalias_file", name, sizeof name);
    wkui_set_text(page, kAliasFile, name);
    (void)create_framed_list_by_template(page, kTemplate, kList, kHeader, 15, 1);
    PageAclItem *shown = list.selected();
    if (!shown && !list.items.empty()) {
        shown = list.items.front().get();
        shown->marks.marks |= WKUI_MARK_SELECTED | WKUI_MARK_FOCUSED;
        wkui_redraw_list(page, kList);
    }
    show_comment(page, shown);
    wkui_set_focus(page, kList);
}

void after_edit(WkuiWindow *page) {
    wkui_redraw_list(page, kList);
    show_comment(page, page_list().selected());
    wkui_set_focus(page, kList);
}

void change(WkuiWindow *page) {
    PageAclItem *item = page_list().selected();
    if (!item)
        return;
    if (edit_acl_entry(page_list(), *item, "ACME", kHelpAcl))
        after_edit(page);
    else
        wkui_set_focus(page, kList);
}

void remove_selected(WkuiWindow *page) {
    PageAclItem *item = page_list().selected();
    if (!item)
        return;
    page_list().remove(item);
    wkui_redraw_list(page, kList);
    show_comment(page, nullptr); // nothing is selected now
    wkui_set_focus(page, kList);
}

void store_alias_name(WkuiWindow *page) {
    char name[kNameSize - 1]; // at most 258 characters
    wkui_get_text(page, kAliasFile, name, sizeof name);
    // An unset name shows as an empty field and means the default file; storing the empty
    // field back would turn aliasing off.
    char current[kNameSize];
    config_text("Config.popalias_file", current, sizeof current);
    if (!name[0] && !current[0])
        return;
    set_config_text("Config.popalias_file", name);
}

void edit_aliases(WkuiWindow *page) {
    store_alias_name(page);
    char temp[kNameSize];
    const int rc = config_file_copy("Config.popalias_file", temp, sizeof temp);
    if (rc == -13) {
        if (!host_temp_file(temp, sizeof temp))
            temp[0] = '\0';
    } else if (rc < 1) {
        temp[0] = '\0';
    }
    if (!temp[0]) {
        wkui_message_beep(0);
        wkui_set_focus(page, kEditAliases);
        return;
    }
    // A file that cannot be stored (no alias file name) is a beep, not a silent loss.
    if (edit_file_ex(page, temp, ui_template("FEDITP")) == 1 && set_config_file("Config.popalias_file", temp) < 1)
        wkui_message_beep(0);
    // The copy may hold private aliases: it does not outlive the editor.
    (void)::unlink(temp);
    wkui_set_focus(page, kEditAliases);
}

void apply(WkuiWindow *page) {
    char temp[kNameSize];
    if (host_temp_file(temp, sizeof temp)) {
        // In the form the module reads them back (a range entered backwards put in order), so
        // that CORVANEP.ACL holds what the server then holds.
        std::vector<AclEntry> entries = page_list().entries();
        for (AclEntry &entry : entries)
            acl_normalise(entry);
        AclList list;
        list.replace(std::move(entries));
        if (acl_save(list, temp))
            (void)set_config_file("Config.acls_file", temp);
        (void)::unlink(temp);
    }
    store_alias_name(page);
}

int command(WkuiWindow *page, int control) {
    switch (control) {
    case kAdd:
        if (add_acl_entry(page_list(), "ACME", kHelpAcl))
            after_edit(page);
        return 1;
    case kChange: change(page); return 1;
    case kRemove: remove_selected(page); return 1;
    case kEditAliases: edit_aliases(page); return 1;
    case kHelpButton:
    case kHelpCommand:
    case kHelpKey: show_help(kHelpAcl); return 1;
    default: return 0;
    }
}

} // namespace

int connection_page(WkuiWindow *page, int message, int control, void *context) {
    switch (message) {
    case WKUI_INIT: initialise(page); return 1;
    case WKUI_HELP: show_help(kHelpAcl); return 1;
    case WKUI_APPLY: apply(page); return 1;
    case WKUI_COMMAND: return command(page, control);
    case WKUI_LIST_DESCRIBE: {
        const WkuiListDescription d = acl_list_description(page_list(), page);
        wkui_list_describe(page, control, &d);
        return 1;
    }
    case WKUI_LIST_SELECTED:
        show_comment(page, nullptr);
        if (const PageAclItem *item = page_list().by_id(static_cast<uint32_t>(control)))
            show_comment(page, item);
        return 1;
    case WKUI_LIST_ACTIVATE:
        if (page_list().selected())
            change(page);
        return 1;
    default: return 0;
    }
}

} // namespace cp
