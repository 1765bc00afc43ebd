// Pages and dialogs as HTML: group frames as fieldsets, edits with their captions, checks and
// radios that report their clicks (the console's script submits the form with
// action=click<ID>), buttons as submit buttons. Every text is escaped.
#include "wkui_internal.h"

namespace wkui {
namespace {

using Control = WkuiWindow::Control;

// Gives an access key attribute for lower-case letters and digits, and nothing for other
// characters. The key goes into the markup unescaped, so this range check also keeps quotes out of
// the tag.
std::string attr_key(char key) {
    if (!key || !((key >= 'a' && key <= 'z') || (key >= '0' && key <= '9')))
        return {};
    return std::string(" accesskey=\"") + key + "\"";
}

// Like the other attribute helpers, returns its text with a leading space or empty, so callers can
// join them without separators.
std::string disabled(const Control &c) { return c.enabled ? "" : " disabled"; }

// Focus 0 means that no control has the focus, so a control numbered 0 is not matched by it.
std::string autofocus(const Control &c, int focus) { return focus != 0 && c.def.id == focus ? " autofocus" : ""; }

// An edit without a caption is named by its group frame, else by its window.
std::string accessible_name(const Control &c, const std::string &caption_html, const std::string &window_title) {
    // A visible caption already names the edit through its label element, so no aria-label is
    // added.
    if (!caption_html.empty())
        return {};
    std::string name = c.group.empty() ? window_title : c.group;
    // Surrounding spaces are trimmed, and a name of spaces alone gives no attribute. "  Paths "
    // has first 2 and last 6, so five characters are kept.
    size_t first = name.find_first_not_of(' '), last = name.find_last_not_of(' ');
    if (first == std::string::npos)
        return {};
    return " aria-label=\"" + html_escape(name.substr(first, last - first + 1)) + "\"";
}

std::string render_edit(const Control &c, const std::string &caption_html, char key, int focus,
                        const std::string &window_title) {
    const std::string id = std::to_string(c.def.id);
    std::string html = "<div class=\"row\" id=\"row" + id + "\">";
    if (!caption_html.empty())
        html += "<label for=\"c" + id + "\"" + (c.enabled ? "" : " class=\"off\"") + ">" + caption_html + "</label>";
    std::string name = accessible_name(c, caption_html, window_title);
    // A refused value: the reason beside the field, which names it as invalid and is
    // described by it.
    const bool refused = !c.refusal.empty();
    if (refused)
        name += " aria-invalid=\"true\" aria-describedby=\"e" + id + "\"";
    const int focus_on = focus;
    if (c.def.kind == WKUI_MULTILINE_EDIT)
        html += "<textarea id=\"c" + id + "\" name=\"c" + id + "\" rows=\"14\"" + attr_key(key) + disabled(c) +
                autofocus(c, focus_on) + name + ">" +
                html_escape(c.text) + "</textarea>";
    else
        html += "<input type=\"text\" id=\"c" + id + "\" name=\"c" + id + "\" value=\"" + html_escape(c.text) + "\"" +
                attr_key(key) + disabled(c) + autofocus(c, focus_on) + name + ">";
    if (refused)
        html += "<span class=\"refusal\" id=\"e" + id + "\">" + html_escape(c.refusal) + "</span>";
    return html; // the row stays open for a unit text ("secs") that follows
}

// Radios all use the field name "r" with their id as value, so the browser keeps one chosen and
// sends which. A check has a name of its own: number 12 is "k12" with value 1, and is absent from
// the form when not ticked.
std::string render_choice(const Control &c) {
    const std::string id = std::to_string(c.def.id);
    AccessLabel label = access_label(c.label.c_str());
    bool radio = c.def.kind == WKUI_RADIO;
    std::string input_id = (radio ? "r" : "k") + id;
    std::string html = "<div class=\"row choice\"><input type=\"" + std::string(radio ? "radio" : "checkbox") +
                       "\" id=\"" + input_id + "\" name=\"" + (radio ? std::string("r") : input_id) + "\" value=\"" +
                       (radio ? id : std::string("1")) + "\" data-click=\"" + id + "\"" +
                       (c.checked ? " checked" : "") +
                       attr_key(label.key) + disabled(c) + ">";
    html += "<label for=\"" + input_id + "\"" + (c.enabled ? "" : " class=\"off\"") + ">" + label.html +
            "</label></div>";
    return html;
}

// The button submits "click" plus its number as the action, so button 5 sends "click5".
std::string render_button(const Control &c, int focus) {
    AccessLabel label = access_label(c.label.c_str());
    // An editor's clipboard buttons act in the browser (the console's script); without it they
    // submit and do nothing.
    std::string clip = c.clip.empty() ? "" : " data-edit=\"" + html_escape(c.clip) + "\"";
    return "<button type=\"submit\" name=\"action\" value=\"click" + std::to_string(c.def.id) + "\"" + clip +
           attr_key(label.key) + disabled(c) + autofocus(c, focus) + ">" + label.html + "</button>";
}

std::string render_controls(const WkuiWindow &window) {
    std::string html;
    std::string open_group; // title of the open fieldset
    bool row_open = false;
    bool fieldset_open = false;
    auto close_row = [&] {
        if (row_open)
            html += "</div>";
        row_open = false;
    };
    const auto &controls = window.controls;
    // The first refused field takes the focus, so that its reason is read out.
    int focus = window.focus;
    for (const Control &c : controls)
        if (!c.refusal.empty()) {
            focus = c.def.id;
            break;
        }
    for (size_t i = 0; i < controls.size(); ++i) {
        const Control &c = controls[i];
        if (c.def.kind == WKUI_GROUP) {
            close_row();
            if (fieldset_open)
                html += "</fieldset>";
            html += "<fieldset><legend>" + html_escape(c.label) + "</legend>";
            fieldset_open = true;
            open_group = c.label;
            continue;
        }
        if (fieldset_open && c.group != open_group) {
            close_row();
            html += "</fieldset>";
            fieldset_open = false;
        }
        switch (c.def.kind) {
        case WKUI_STATIC: {
            // A numbered static just before an edit without a caption is that edit's caption;
            // one just before a list holds the list's column template and is not shown.
            if (c.def.id != -1 && i + 1 < controls.size() &&
                ((controls[i + 1].def.kind == WKUI_EDIT && controls[i + 1].label.empty()) ||
                 controls[i + 1].def.kind == WKUI_LIST))
                break;
            if (row_open && c.def.id == -1) {
                html += " <span class=\"unit\">" + html_escape(c.text) + "</span>";
                close_row();
                break;
            }
            close_row();
            std::string id = c.def.id != -1 ? " id=\"s" + std::to_string(c.def.id) + "\"" : "";
            html += "<p class=\"note" + std::string(c.enabled ? "" : " off") + "\"" + id + ">" + html_escape(c.text) +
                    "</p>";
            break;
        }
        case WKUI_EDIT:
        case WKUI_MULTILINE_EDIT: {
            close_row();
            AccessLabel caption = access_label(c.label.c_str());
            if (c.label.empty() && i > 0 && controls[i - 1].def.kind == WKUI_STATIC && controls[i - 1].def.id != -1) {
                caption = access_label(controls[i - 1].text.c_str());
                if (!controls[i - 1].enabled && c.enabled)
                    caption.html = "<span class=\"off\">" + caption.html + "</span>";
            }
            html += render_edit(c, caption.html, caption.key, focus, window.title);
            row_open = true;
            break;
        }
        case WKUI_CHECK:
        case WKUI_RADIO:
            close_row();
            html += render_choice(c);
            break;
        case WKUI_BUTTON:
            if (!row_open)
                html += "<div class=\"row buttons-inline\">", row_open = true;
            html += render_button(c, focus);
            break;
        case WKUI_LIST:
            close_row();
            html += render_list(window, c);
            break;
        default: break;
        }
    }
    close_row();
    if (fieldset_open)
        html += "</fieldset>";
    return html;
}

} // namespace

std::string render_window_frame(const WkuiFrame &frame, const std::string &hidden_html) {
    const bool sheet = frame.kind == FrameKind::Sheet;
    const WkuiWindow &window = *frame.pages[frame.current];
    std::string html =
        hidden_html + "<input type=\"hidden\" name=\"page\" value=\"" + std::to_string(frame.current) + "\">";
    // Enter in an edit presses the first submit button of the form: OK, as on the platform.
    html += "<button type=\"submit\" name=\"action\" value=\"" + std::string(sheet ? "ok" : "click1") +
            "\" class=\"default-action\" tabindex=\"-1\" aria-hidden=\"true\">OK</button>";
    // Escape means Cancel: the sheet's, or a dialog's button 2 (the console's script sends it).
    bool cancel = sheet;
    for (const auto &c : window.controls)
        cancel = cancel || (c.def.id == 2 && c.def.kind == WKUI_BUTTON && c.enabled);
    if (cancel)
        html += "<span hidden data-escape=\"" + std::string(sheet ? "cancel" : "click2") + "\"></span>";
    html += "<h1 class=\"caption\">" + html_escape(frame.caption) + "</h1>";
    if (sheet) {
        html += "<nav class=\"tabs\" role=\"tablist\">";
        for (size_t i = 0; i < frame.pages.size(); ++i) {
            bool current = static_cast<int>(i) == frame.current;
            html += "<button type=\"submit\" role=\"tab\" name=\"action\" value=\"tab" + std::to_string(i) + "\"" +
                    (current ? " class=\"current\" aria-selected=\"true\"" : "") + ">" +
                    html_escape(frame.pages[i]->title) + "</button>";
        }
        html += "</nav>";
    }
    html += "<div class=\"page\" data-page=\"" + html_escape(window.title) + "\">" + render_controls(window) + "</div>";
    if (sheet) {
        html += "<div class=\"sheet-buttons\"><button type=\"submit\" name=\"action\" value=\"ok\">OK</button>"
                "<button type=\"submit\" name=\"action\" value=\"cancel\">Cancel</button>";
        if (frame.flags & WKUI_SHEET_HELP)
            html += "<button type=\"submit\" name=\"action\" value=\"help\">Help</button>";
        html += "</div>";
    }
    return html;
}

} // namespace wkui
