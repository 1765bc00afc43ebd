/* Inside the UI library: the state of the open modal windows (sheets, dialogs, the file
 * chooser), the modal loop that runs on the host's thread, and the renderers.
 *
 * One mutex guards every window's state: the host's thread takes it for each control call and
 * while it applies a submitted form, the console's threads while they render. Handlers run
 * without it, so they may call back into the host and into the control functions.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wkui.h"
#include "wkui_console.h"

namespace wkui {
struct ListState;
}

// A page or dialog while shown: its controls' state and its handler.
struct WkuiWindow {
    struct Control {
        WkuiControl def{};
        std::string label, group; // owned copies of the template's texts
        std::string text;
        bool checked = false, enabled = true, modified = false;
        std::shared_ptr<wkui::ListState> list; // an owner-drawn list (wkui_list.cpp)
        std::string clip;                      // "cut", "copy", "paste": an editor's clipboard button
        std::string refusal;                   // why its value was refused, shown beside it
    };
    std::string title;
    std::vector<Control> controls;
    WkuiProc handler = nullptr;
    void *context = nullptr;
    bool initialised = false;
    int focus = 0; // the control to focus when shown (0: none)
    struct WkuiFrame *frame = nullptr;

    Control *find(int id);
};

namespace wkui {

enum class FrameKind { Sheet, Dialog, Files };

struct FileEntry {
    std::string name;
    bool directory = false;
};

// The file chooser's state.
struct FileChooser {
    WkuiFileDialog request{};
    std::string title;
    std::vector<std::pair<std::string, std::string>> filters; // label, pattern
    int filter = 0;
    std::string directory;
    std::string name;
    std::vector<FileEntry> entries; // of `directory`, filtered
    std::string message;            // a refusal to show with the next page
    std::string chosen;
    bool confirm_overwrite = false;
};

} // namespace wkui

// One modal window on the stack: a sheet with its pages, a dialog (one page), or the chooser.
struct WkuiFrame {
    uint64_t id = 0;
    wkui::FrameKind kind = wkui::FrameKind::Dialog;
    std::string caption;
    int flags = 0;
    std::vector<std::unique_ptr<WkuiWindow>> pages;
    int current = 0;
    wkui::FileChooser files;
    bool closed = false;
    bool cancel_pending = false;
    int result = 0;
};

namespace wkui {

std::mutex &state_mutex();

// Runs `frame` modally on the calling thread: pushes it, dispatches the browser's forms to it
// until it is closed, pops it. Answers false (without showing it) when no console is attached
// or the host is stopping.
bool run_modal(WkuiFrame &frame, const std::function<void()> &start);
// Closes a frame as cancelled: RESET to a sheet's shown pages, result 0 (a dialog: 2).
void close_cancelled(WkuiFrame &frame);
// Acts on one submitted form of `frame` (host's thread, no lock held).
void dispatch_window(WkuiFrame &frame, const Form &form);
void dispatch_files(WkuiFrame &frame, const Form &form);

// A new window for `tmpl` with its controls' state (texts empty, unchecked, enabled).
std::unique_ptr<WkuiWindow> make_window(const WkuiTemplate *tmpl, const char *title, WkuiProc handler, void *context,
                                        WkuiFrame *frame);
// Sends `message` to a window's handler (no lock held); the handler's answer.
int send(WkuiWindow &window, int message, int control);
// Sends WKUI_INIT once.
void ensure_initialised(WkuiWindow &window);

// The value of a form field, or nullptr.
const std::string *field(const Form &form, std::string_view name);

// Renderers (lock held).
std::string render_window_frame(const WkuiFrame &frame, const std::string &hidden_html);
std::string render_files_frame(const WkuiFrame &frame, const std::string &hidden_html);

// Owner-drawn lists (wkui_list.cpp). The rows are drawn on the host's thread and kept as
// SVG, so rendering never calls into a page.
std::string render_list(const WkuiWindow &window, const WkuiWindow::Control &list);
// Acts on a list's row action ("row<list>-<item>", "open<list>-<item>"); false when the
// action is none of these (host's thread, no lock held).
bool dispatch_list(WkuiWindow &window, const std::string &action);

// Records a beep's notice for the next page.
void set_notice(std::string text);

} // namespace wkui
