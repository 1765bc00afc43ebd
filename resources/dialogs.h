/* The module's dialog templates as data: for each dialog its name, title and controls (id,
 * kind, label, the group frame it sits in). Layout (positions, sizes, fonts) is not kept here;
 * the UI library lays a template out when it renders it.
 */
#pragma once

namespace cp {

enum class ControlKind { Edit, Check, Radio, Button, Static, List, Header, Group, MultiLineEdit };

// The id of a control that has none of its own: group frames, notes and labels that no
// handler addresses. Several controls of one dialog may share it; every other id occurs
// once per dialog.
inline constexpr int kNoControlId = -1;

struct DialogControl {
    int id;           // control id, or kNoControlId
    ControlKind kind;
    // The control's text with its '&' accelerator: the caption of a button, check or radio,
    // the text of a static or note, the title of a group frame. For an edit, the caption shown
    // beside it, unless that caption is a numbered static of its own (listed separately). nullptr
    // when the control has no text of its own (lists, headers, statics filled at run time).
    const char *label;
    // The exact title of the group frame the control sits in (the label of a Group control of
    // the same dialog), or nullptr when it sits in none. Group frames themselves have nullptr.
    const char *group;
};

struct DialogTemplate {
    const char *name;  // resource name, e.g. "CONFIG"
    // The dialog's caption; for a property-sheet page, its tab title (string resources 800-802).
    const char *title;
    const DialogControl *controls; // count controls, in tab order; static storage
    int count;
};

// The template named `name` (compared without regard to case: "config2" finds "CONFIG2"), or
// nullptr when there is none or name is nullptr. The template is static; the caller never frees it.
[[nodiscard]] const DialogTemplate *dialog_template(const char *name);

} // namespace cp
