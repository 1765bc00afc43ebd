// Pages and dialogs: their controls' state, the handler calls, the property sheet and the
// modal dialog, and what a submitted form does to them.
#include <cstring>

#include "wkui_internal.h"

// Keeps the state of windows shown as web forms and turns each submitted form into handler calls.
// wkui_property_sheet and standard_dialog build a WkuiFrame on their own stack, hand it to
// run_modal and return the result left in it. Each form reaches dispatch_window, which first
// copies the submitted values into the controls and then acts on the button pressed. Handlers read
// and change the controls through the wkui_ functions, and these take state_mutex, so the code
// here releases its own lock before calling a handler.
WkuiWindow::Control *WkuiWindow::find(int id) {
    if (id == -1)
        return nullptr;
    for (Control &c : controls)
        if (c.def.id == id)
            return &c;
    return nullptr;
}

namespace wkui {
namespace {

constexpr size_t kMaxTextBytes = 65536;

bool is_clickable(int kind) { return kind == WKUI_BUTTON || kind == WKUI_CHECK || kind == WKUI_RADIO; }

// The form's values for the controls of `window` (lock held). A check missing from a form
// of this window is unchecked; a disabled control keeps its state (the browser sends none).
void apply_values(WkuiWindow &window, const Form &form) {
    // Radios share the one field name "r", whose value is the id of the chosen one. With no "r" in
    // the form they keep their state.
    const std::string *radio = field(form, "r");
    for (WkuiWindow::Control &c : window.controls) {
        if (c.def.id == -1 || !c.enabled)
            continue;
        const std::string id = std::to_string(c.def.id);
        switch (c.def.kind) {
        case WKUI_EDIT:
        case WKUI_MULTILINE_EDIT:
            if (const std::string *v = field(form, "c" + id)) {
                // Cut before the comparison, so that modified reflects the text as it is stored.
                std::string text = v->substr(0, kMaxTextBytes);
                if (text != c.text) {
                    c.text = std::move(text);
                    c.modified = true;
                }
            }
            break;
        case WKUI_CHECK: c.checked = field(form, "k" + id) != nullptr; break;
        case WKUI_RADIO:
            if (radio)
                c.checked = *radio == id;
            break;
        default: break;
        }
    }
}

// The number that follows the prefix, or -1 if the prefix differs, nothing follows it or other
// characters trail the number: with "tab", "tab2" gives 2, while "tab" and "tab2x" give -1.
int number_after(const std::string &action, std::string_view prefix) {
    if (action.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const char *digits = action.c_str() + prefix.size();
    if (!*digits)
        return -1;
    char *end = nullptr;
    long n = std::strtol(digits, &end, 10);
    return *end ? -1 : static_cast<int>(n);
}

WkuiWindow::Control *control_of(WkuiWindow *window, int id) {
    return window ? window->find(id) : nullptr;
}

// Takes away the reasons of earlier refusals before the values are taken again (lock held).
void clear_refusals(WkuiFrame &frame) {
    for (auto &page : frame.pages)
        for (WkuiWindow::Control &c : page->controls)
            c.refusal.clear();
}

} // namespace

// The first value under that name, or null if the form has none. The pointer leads into the form
// and lasts no longer than it does.
const std::string *field(const Form &form, std::string_view name) {
    for (const auto &[key, value] : form)
        if (key == name)
            return &value;
    return nullptr;
}

// The template must not be null. Controls keep the template's order, which rendering relies on to
// pair a static with the edit after it. The frame is only pointed to, so it must outlive the
// window.
std::unique_ptr<WkuiWindow> make_window(const WkuiTemplate *tmpl, const char *title, WkuiProc handler, void *context,
                                        WkuiFrame *frame) {
    auto window = std::make_unique<WkuiWindow>();
    window->title = title ? title : (tmpl->title ? tmpl->title : "");
    window->handler = handler;
    window->context = context;
    window->frame = frame;
    for (int i = 0; i < tmpl->count; ++i) {
        WkuiWindow::Control c;
        c.def = tmpl->controls[i];
        c.label = c.def.label ? c.def.label : "";
        c.group = c.def.group ? c.def.group : "";
        // A static's own text is its first content; edits start empty.
        if (c.def.kind == WKUI_STATIC)
            c.text = c.label;
        window->controls.push_back(std::move(c));
    }
    return window;
}

// A window without a handler answers 0, which for buttons 1 and 2 of a dialog means that they
// close it.
int send(WkuiWindow &window, int message, int control) {
    return window.handler ? window.handler(&window, message, control, window.context) : 0;
}

void ensure_initialised(WkuiWindow &window) {
    {
        std::lock_guard lock(state_mutex());
        if (window.initialised)
            return;
        // Set under the lock and before the call, so that WKUI_INIT is sent once even if the
        // handler or another thread gets here again.
        window.initialised = true;
    }
    (void)send(window, WKUI_INIT, 0);
}

void close_cancelled(WkuiFrame &frame) {
    if (frame.kind == FrameKind::Sheet) {
        // Pages never opened had no WKUI_INIT, so they get no WKUI_RESET either.
        for (auto &page : frame.pages)
            if (page->initialised)
                (void)send(*page, WKUI_RESET, 0);
    }
    std::lock_guard lock(state_mutex());
    // A dialog ends as if button 2 had closed it; a sheet returns 0, against 1 for OK.
    frame.result = frame.kind == FrameKind::Dialog ? 2 : 0;
    frame.closed = true;
}

void dispatch_window(WkuiFrame &frame, const Form &form) {
    const std::string *page_field = field(form, "page");
    const std::string *action_field = field(form, "action");
    const std::string action = action_field ? *action_field : std::string();
    WkuiWindow *window = nullptr;
    {
        std::lock_guard lock(state_mutex());
        int page = page_field ? std::atoi(page_field->c_str()) : -1;
        // A missing page field counts as -1 and is dropped here too. Dropping the form before
        // apply_values keeps a stale one from unchecking the checks of the page now shown.
        if (page != frame.current || page < 0 || page >= static_cast<int>(frame.pages.size()))
            return; // made for a page no longer shown
        window = frame.pages[page].get();
        apply_values(*window, form);
    }

    if (frame.kind == FrameKind::Sheet) {
        if (action == "ok") {
            {
                std::lock_guard lock(state_mutex());
                // Cleared on all pages before any handler runs, because the handlers set new
                // reasons during WKUI_APPLY.
                clear_refusals(frame);
            }
            int refused = -1; // the first page that refused a value
            // The test of refused comes last, so each initialised page still gets WKUI_APPLY after
            // an earlier one refused. If pages 1 and 2 both refuse, refused stays 1 and that page
            // is shown.
            for (size_t i = 0; i < frame.pages.size(); ++i)
                if (frame.pages[i]->initialised && send(*frame.pages[i], WKUI_APPLY, 0) == WKUI_APPLY_REFUSED &&
                    refused < 0)
                    refused = static_cast<int>(i);
            std::lock_guard lock(state_mutex());
            if (refused >= 0) {
                frame.current = refused; // stays open, the reasons beside the fields
                return;
            }
            frame.result = 1;
            frame.closed = true;
            return;
        }
        if (action == "cancel") {
            close_cancelled(frame);
            return;
        }
        if (action == "help") {
            (void)send(*window, WKUI_HELP, 0);
            return;
        }
        // The values of the page being left are already stored, so changing tabs loses no input. A
        // number outside the sheet falls through to the checks below.
        if (int tab = number_after(action, "tab"); tab >= 0 && tab < static_cast<int>(frame.pages.size())) {
            {
                std::lock_guard lock(state_mutex());
                frame.current = tab;
            }
            ensure_initialised(*frame.pages[tab]);
            return;
        }
    }
    if (dispatch_list(*window, action))
        return;
    // An action of another form gives -1, for which find returns null, so nothing is clicked.
    int id = number_after(action, "click");
    bool clickable = false;
    {
        std::lock_guard lock(state_mutex());
        WkuiWindow::Control *c = window->find(id);
        // Checked against the present state, not the form's: a control disabled since the page was
        // drawn gets no click.
        clickable = c && c->enabled && is_clickable(c->def.kind);
    }
    if (!clickable)
        return;
    if (frame.kind == FrameKind::Dialog && id == 1) {
        std::lock_guard lock(state_mutex());
        clear_refusals(frame);
    }
    int handled = send(*window, WKUI_COMMAND, id);
    // A handler that returns nonzero keeps the dialog open, or has closed it through
    // wkui_end_dialog with a result of its own. On 0, buttons 1 and 2 close it with their id as
    // the result.
    if (!handled && frame.kind == FrameKind::Dialog && (id == 1 || id == 2)) {
        std::lock_guard lock(state_mutex());
        frame.result = id;
        frame.closed = true;
    }
}

} // namespace wkui

using wkui::state_mutex;

extern "C" {

int wkui_property_sheet(const WkuiSheet *sheet) {
    if (!sheet || !sheet->pages || sheet->count < 1)
        return -1;
    WkuiFrame frame;
    frame.kind = wkui::FrameKind::Sheet;
    frame.caption = sheet->caption ? sheet->caption : "";
    frame.flags = sheet->flags;
    for (int i = 0; i < sheet->count; ++i) {
        const WkuiSheetPage &p = sheet->pages[i];
        if (!p.dialog)
            return -1;
        // Each window keeps the address of this local frame, so the frame must stay in place until
        // run_modal has returned.
        frame.pages.push_back(wkui::make_window(p.dialog, p.title, p.handler, p.context, &frame));
    }
    // A start page out of range, such as 3 in a sheet of three, becomes page 0.
    frame.current = sheet->start_page >= 0 && sheet->start_page < sheet->count ? sheet->start_page : 0;
    WkuiWindow *first = frame.pages[frame.current].get();
    if (!wkui::run_modal(frame, [first] { wkui::ensure_initialised(*first); }))
        return -1;
    return frame.result;
}

int standard_dialog(const WkuiTemplate *dialog, WkuiProc handler, void *context, intptr_t instance) {
    if (!dialog)
        return -1;
    WkuiFrame frame;
    frame.kind = wkui::FrameKind::Dialog;
    frame.caption = dialog->title ? dialog->title : "";
    frame.pages.push_back(wkui::make_window(dialog, dialog->title, handler, context, &frame));
    WkuiWindow *window = frame.pages[0].get();
    if (!wkui::run_modal(frame, [window] { wkui::ensure_initialised(*window); }))
        return -1;
    return frame.result;
}

// Only marks the frame as closed; the handler that called it runs on to its end.
void wkui_end_dialog(WkuiWindow *window, int result) {
    if (!window || !window->frame)
        return;
    std::lock_guard lock(state_mutex());
    window->frame->result = result;
    window->frame->closed = true;
}

// The window is its own parent, so a handler that addresses the parent reaches the same controls.
WkuiWindow *wkui_parent(WkuiWindow *window) { return window; }
void centre_window(WkuiWindow *) {}
void standard_dialog_setup(WkuiWindow *, intptr_t) {}

int wkui_get_text(WkuiWindow *window, int control, char *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    // Emptied first, so that an unknown control leaves an empty string.
    buffer[0] = '\0';
    std::lock_guard lock(state_mutex());
    WkuiWindow::Control *c = wkui::control_of(window, control);
    if (!c)
        return 0;
    // One byte is kept for the terminator: with size 8, a text of 10 bytes yields its first 7.
    size_t n = std::min(c->text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, c->text.data(), n);
    buffer[n] = '\0';
    // Counted up to the first zero byte, which comes before n if the text itself holds one.
    return static_cast<int>(std::strlen(buffer));
}

void wkui_set_text(WkuiWindow *window, int control, const char *text) {
    std::lock_guard lock(state_mutex());
    if (WkuiWindow::Control *c = wkui::control_of(window, control)) {
        c->text = text ? text : "";
        // Text set by the program is not the user's edit; apply_values sets the flag again once a
        // form brings different text.
        c->modified = false;
    }
}

int wkui_is_checked(WkuiWindow *window, int control) {
    std::lock_guard lock(state_mutex());
    WkuiWindow::Control *c = wkui::control_of(window, control);
    return c && c->checked ? 1 : 0;
}

void wkui_set_check(WkuiWindow *window, int control, int checked) {
    std::lock_guard lock(state_mutex());
    WkuiWindow::Control *c = wkui::control_of(window, control);
    if (!c)
        return;
    // Clears the radios of the whole window, whatever their group, to match the single "r" field
    // of the form. Unchecking a radio leaves the others alone.
    if (c->def.kind == WKUI_RADIO && checked)
        for (WkuiWindow::Control &other : window->controls)
            if (other.def.kind == WKUI_RADIO)
                other.checked = false;
    c->checked = checked != 0;
}

void wkui_enable(WkuiWindow *window, int control, int enabled) {
    std::lock_guard lock(state_mutex());
    if (WkuiWindow::Control *c = wkui::control_of(window, control))
        c->enabled = enabled != 0;
}

int wkui_is_enabled(WkuiWindow *window, int control) {
    std::lock_guard lock(state_mutex());
    WkuiWindow::Control *c = wkui::control_of(window, control);
    return c && c->enabled ? 1 : 0;
}

int wkui_is_modified(WkuiWindow *window, int control) {
    std::lock_guard lock(state_mutex());
    WkuiWindow::Control *c = wkui::control_of(window, control);
    return c && c->modified ? 1 : 0;
}

void wkui_set_focus(WkuiWindow *window, int control) {
    if (!window)
        return;
    std::lock_guard lock(state_mutex());
    window->focus = control;
}

// The reason alone does not keep a sheet open: the handler must also return WKUI_APPLY_REFUSED. A
// null reason removes the one shown.
void wkui_set_refusal(WkuiWindow *window, int control, const char *reason) {
    std::lock_guard lock(state_mutex());
    if (WkuiWindow::Control *c = wkui::control_of(window, control))
        c->refusal = reason ? reason : "";
}

// The sound becomes a notice in words, the same for each value of the argument.
void wkui_message_beep(int) { wkui::set_notice("That was not accepted."); }

} // extern "C"
