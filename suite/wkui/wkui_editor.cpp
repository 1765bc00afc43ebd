// The text file editor: a file's text in a multi-line edit, written back on Save.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "wkui_internal.h"

namespace wkui {
namespace {

enum : int { kText = 101, kCut = 102, kCopy = 103, kPaste = 104, kSave = 1 };

// A console form carries at most 64 KiB: a longer text could not come back whole, and a Save
// would cut the file. Such a file is not opened.
constexpr long kMaxFileBytes = 60 * 1024;

struct Editor {
    std::string file;
    bool write_failed = false;
};

// The file's size; 0 when it does not exist.
long file_size(const std::string &file) {
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f)
        return 0;
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    std::fclose(f);
    return size;
}

bool read_text(const std::string &file, std::string &text) {
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return true;
}

// A browser sends a text area's lines ended by CR LF: the file gets the system's line ends.
std::string unix_lines(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

bool write_text(const std::string &file, const std::string &text) {
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

int editor_proc(WkuiWindow *window, int message, int control, void *context) {
    auto *editor = static_cast<Editor *>(context);
    if (message == WKUI_INIT) {
        std::string text;
        (void)read_text(editor->file, text); // a file that does not exist starts empty
        wkui_set_text(window, kText, text.c_str());
        wkui_set_focus(window, kText);
        return 1;
    }
    if (message != WKUI_COMMAND)
        return 0;
    switch (control) {
    case kCut:
    case kCopy:
    case kPaste: return 1; // done by the browser
    case kSave: {
        std::string text;
        {
            std::lock_guard lock(state_mutex());
            if (WkuiWindow::Control *c = window->find(kText))
                text = c->text;
        }
        if (!write_text(editor->file, unix_lines(text))) {
            const std::string why = std::string("Not saved: the file could not be written (") +
                                    std::strerror(errno) + "); the text stays as typed.";
            wkui_message_beep(0);
            wkui_set_refusal(window, kText, why.c_str());
            return 1; // stays open: nothing was saved
        }
        wkui_end_dialog(window, 1);
        return 1;
    }
    default: return 0;
    }
}

} // namespace
} // namespace wkui

extern "C" int edit_file_ex(WkuiWindow *, const char *file, const WkuiTemplate *dialog) {
    if (!file || !*file || !dialog)
        return -1;
    const long size = wkui::file_size(file);
    if (size < 0 || size > wkui::kMaxFileBytes) {
        wkui::set_notice(size < 0 ? "The file could not be read: it is not opened."
                                  : "The file is larger than 60 KiB, more than the console's forms carry back "
                                    "whole: it is not opened, and stays as it is.");
        return 0;
    }
    wkui::Editor editor{file};
    WkuiFrame frame;
    frame.kind = wkui::FrameKind::Dialog;
    frame.caption = dialog->title ? dialog->title : "";
    frame.pages.push_back(wkui::make_window(dialog, dialog->title, wkui::editor_proc, &editor, &frame));
    WkuiWindow *window = frame.pages[0].get();
    static const std::pair<int, const char *> kClipboard[] = {
        {wkui::kCut, "cut"}, {wkui::kCopy, "copy"}, {wkui::kPaste, "paste"}};
    for (const auto &[id, clip] : kClipboard)
        if (WkuiWindow::Control *c = window->find(id))
            c->clip = clip;
    if (!wkui::run_modal(frame, [window] { wkui::ensure_initialised(*window); }))
        return -1;
    return frame.result == 1 ? 1 : 0;
}
