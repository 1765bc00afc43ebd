// The Connection control page: the connection control list with its entry dialog, and the
// login alias file's name and contents (the contents in the text editor).
//
// The list is read from a temporary copy of the module's file and handed back whole on Apply,
// when it changed, through another temporary file; both are deleted once used. The page says
// which alias file the name stands for (the default one, a file of its own, or none).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/ui/config_ui.h"
#include "config/aliases.h"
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
    kAliasState = 113,
    kAdd = 120,
    kChange = 121,
    kRemove = 122,
    kHelpButton = 9,
    kHelpCommand = 25,
    kHelpKey = 32651,
};

constexpr int kNameSize = 260;
constexpr int kEditorFileNote = 106; // the editor's line naming its file
constexpr int kHelpAcl = 81;

// One sheet at a time runs on the host's thread: the page's list is the module's one.
PageAclList &page_list() {
    static PageAclList list;
    return list;
}

// The list as the page loaded it: Apply hands the list back only when it differs.
std::vector<AclEntry> &loaded_entries() {
    static std::vector<AclEntry> entries;
    return entries;
}

bool same_entries(const std::vector<AclEntry> &a, const std::vector<AclEntry> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AclEntry &x, const AclEntry &y) {
        return x.from == y.from && x.to == y.to && x.flags == y.flags && x.comment == y.comment &&
               x.ipv6 == y.ipv6 && x.from6 == y.from6 && x.to6 == y.to6 && x.prefix6 == y.prefix6;
    });
}

// What the alias file name means, in words: the default file, a file of its own, or none.
void show_alias_state(WkuiWindow *page) {
    char name[kNameSize];
    config_text("Config.popalias_file", name, sizeof name);
    const std::string path = alias_file_path();
    std::string text;
    if (!config_text_is_set("Config.popalias_file"))
        text = "No name set: the default alias file " + path + " is used.";
    else if (!name[0] || path.empty())
        text = "No aliases: the name is empty, so login aliasing is off.";
    else
        text = "Aliases are read from " + path + ".";
    wkui_set_text(page, kAliasState, text.c_str());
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

void load_page_list() {
    PageAclList &list = page_list();
    load_list(list);
    loaded_entries() = list.entries();
}

void initialise(WkuiWindow *page) {
    centre_sheet_once(page);
    standard_dialog_setup(page, 0);
    load_page_list();
    PageAclList &list = page_list();
    char name[kNameSize];
    config_text("Config.popalias_file", name, sizeof name);
    wkui_set_text(page, kAliasFile, name);
    show_alias_state(page);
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

// Stores the alias file name; false when it was refused (the reason beside the field).
bool store_alias_name(WkuiWindow *page) {
    char name[kNameSize - 1]; // at most 258 characters
    wkui_get_text(page, kAliasFile, name, sizeof name);
    // An unset name shows as an empty field and means the default file; storing the empty
    // field back would turn aliasing off.
    char current[kNameSize];
    config_text("Config.popalias_file", current, sizeof current);
    if (!name[0] && !current[0])
        return true;
    const bool taken = store_text(page, kAliasFile, "Config.popalias_file", name);
    show_alias_state(page);
    return taken;
}

// The editor's dialog with a last line that names the file it edits (its text kept with the
// template while the editor is shown).
struct NamedEditor {
    std::vector<WkuiControl> controls;
    std::string note;
    WkuiTemplate tmpl{};
};

void name_editor(NamedEditor &editor, const WkuiTemplate *base, const std::string &file, bool is_default) {
    editor.note = "Editing " + file + (is_default ? " (the default alias file)." : ".");
    for (int i = 0; base && i < base->count; ++i)
        editor.controls.push_back(base->controls[i]);
    editor.controls.push_back({kEditorFileNote, WKUI_STATIC, editor.note.c_str(), nullptr});
    editor.tmpl = {base ? base->name : "FEDITP", base ? base->title : "", editor.controls.data(),
                   static_cast<int>(editor.controls.size())};
}

void edit_aliases(WkuiWindow *page) {
    // A name that was refused is not the file the editor would open: the editor stays shut,
    // so that the file of the name in force is not shown, nor written, as if it were that one.
    if (!store_alias_name(page)) {
        wkui_set_focus(page, kAliasFile);
        return;
    }
    if (config_text_is_set("Config.popalias_file")) {
        char name[kNameSize];
        config_text("Config.popalias_file", name, sizeof name);
        if (!name[0]) {
            wkui_set_refusal(page, kAliasFile, "No alias file to edit: the name is empty, so login aliasing is off. "
                                               "Type a file name first.");
            wkui_set_focus(page, kAliasFile);
            return;
        }
    }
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
    NamedEditor editor;
    name_editor(editor, ui_template("FEDITP"), alias_file_path(), !config_text_is_set("Config.popalias_file"));
    // A file that cannot be stored is said beside the name, not lost in silence.
    if (edit_file_ex(page, temp, &editor.tmpl) == 1) {
        const int code = set_config_file("Config.popalias_file", temp);
        if (code < 1) {
            char reason[512], shown[700];
            refusal_reason(code, reason, sizeof reason);
            std::snprintf(shown, sizeof shown, "The aliases were not written: %s", reason);
            wkui_set_refusal(page, kAliasFile, shown);
        }
    }
    show_alias_state(page);
    // The copy may hold private aliases: it does not outlive the editor.
    (void)::unlink(temp);
    wkui_set_focus(page, kEditAliases);
}

// Hands the list back when it changed, then stores the alias file name; false when the name
// was refused.
bool apply(WkuiWindow *page) {
    char temp[kNameSize];
    const std::vector<AclEntry> entries = page_list().entries();
    if (!same_entries(entries, loaded_entries()) && host_temp_file(temp, sizeof temp)) {
        // In the form the module reads them back (a range entered backwards put in order), so
        // that CORVANEP.ACL holds what the server then holds.
        std::vector<AclEntry> normalised = entries;
        for (AclEntry &entry : normalised)
            acl_normalise(entry);
        AclList list;
        list.replace(std::move(normalised));
        if (acl_save(list, temp) && set_config_file("Config.acls_file", temp) >= 1)
            loaded_entries() = entries;
        (void)::unlink(temp);
    }
    return store_alias_name(page);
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
    case WKUI_APPLY: return apply(page) ? 1 : WKUI_APPLY_REFUSED;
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
