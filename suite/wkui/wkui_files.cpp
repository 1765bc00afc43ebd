// The server-side file chooser: a directory listing filtered by pattern, entered directories,
// a typed name, and the chosen absolute path.
// Security: the browser names entries by their index in the listing it was shown, never by a
// path of its own; a typed name is resolved against the shown directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "wkui_internal.h"

namespace wkui {
namespace {

// Counts directories and matching files together; the ".." entry comes on top. list_directory
// stops at it in readdir order, before sorting, so in a larger directory the names shown are
// whichever came first, not the alphabetically first.
constexpr size_t kMaxEntries = 2000;

// ASCII letters only, without the locale: bytes of a UTF-8 name pass unchanged and so must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// '*' and '?' wildcards, letters compared without regard to case.
bool matches(const char *pattern, const char *name) {
    // The whole name has to be used up with the pattern: "*.pem" takes "a.pem" but not
    // "a.pem.bak".
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*') {
        // Tries the rest of the pattern at every position of the name, the end included. The end
        // test follows the recursive call so that '*' can also stand for nothing: "a*" matches
        // "a".
        for (const char *p = name;; ++p) {
            if (matches(pattern + 1, p))
                return true;
            if (*p == '\0')
                return false;
        }
    }
    if (*name == '\0')
        return false;
    // '?' takes one byte, so a multi-byte UTF-8 letter needs several.
    if (*pattern == '?' || lower(*pattern) == lower(*name))
        return matches(pattern + 1, name + 1);
    return false;
}

bool pattern_matches(const std::string &patterns, const std::string &name) {
    // "*.PEM;*.CRT" lists several.
    size_t start = 0;
    // `start` may equal the size: after "*.PEM;" the second round starts at 6, gets an empty
    // piece, skips it and ends because no further ';' is found.
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        std::string one = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!one.empty() && matches(one.c_str(), name.c_str()))
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// An absolute name replaces the directory altogether, which lets a typed "/etc/ssl" lead out of
// the shown one. The root is a case of its own, or its entries would begin with "//".
std::string join(const std::string &dir, const std::string &name) {
    if (!name.empty() && name[0] == '/')
        return name;
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The canonical form of an existing directory, or "" when it is none.
std::string real_directory(const std::string &path) {
    // Resolving links and ".." here keeps `chooser.directory` absolute and canonical, so joining
    // ".." to it on each step up does not make the path grow.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return {};
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return resolved;
}

// Lists `chooser.directory` (lock held).
void list_directory(FileChooser &chooser) {
    // Emptied before the directory is opened: if that fails, the page shows the reason and no
    // entries, not those of the previous directory.
    chooser.entries.clear();
    DIR *dir = ::opendir(chooser.directory.c_str());
    if (!dir) {
        chooser.message = "This directory cannot be read: " + std::string(std::strerror(errno));
        return;
    }
    // Without filters every name is listed. dispatch_files stores only an index that lies within
    // `filters`.
    std::string pattern = chooser.filters.empty() ? "*" : chooser.filters[chooser.filter].second;
    std::vector<FileEntry> dirs, files;
    while (dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // stat follows symbolic links, so a link to a directory is listed as a directory, while a
        // dangling link or an entry just removed is left out.
        if (::stat(join(chooser.directory, name).c_str(), &st) != 0)
            continue;
        // The pattern is not applied to directories, as the user must be able to enter them under
        // any filter.
        if (S_ISDIR(st.st_mode))
            dirs.push_back({name, true});
        else if (pattern_matches(pattern, name))
            files.push_back({name, false});
        if (dirs.size() + files.size() >= kMaxEntries)
            break;
    }
    ::closedir(dir);
    // Byte order: "Zeta" sorts before "alpha".
    auto by_name = [](const FileEntry &a, const FileEntry &b) { return a.name < b.name; };
    std::sort(dirs.begin(), dirs.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    if (chooser.directory != "/")
        chooser.entries.push_back({"..", true});
    chooser.entries.insert(chooser.entries.end(), dirs.begin(), dirs.end());
    chooser.entries.insert(chooser.entries.end(), files.begin(), files.end());
}

// When the path is no directory, the current directory and its entries stay as they were, with
// only the message changed.
void enter(FileChooser &chooser, const std::string &path) {
    std::string dir = real_directory(path);
    if (dir.empty()) {
        chooser.message = "No such directory.";
        return;
    }
    // The message is cleared before listing, because list_directory may set one of its own.
    chooser.directory = dir;
    chooser.message.clear();
    list_directory(chooser);
}

// The number after the prefix, or -1: with "open", "open12" gives 12, while "ok", a bare "open"
// and "open3x" give -1.
int number_after(const std::string &action, const char *prefix) {
    size_t n = std::strlen(prefix);
    if (action.compare(0, n, prefix) != 0 || action.size() == n)
        return -1;
    char *end = nullptr;
    long v = std::strtol(action.c_str() + n, &end, 10);
    return *end || v < 0 ? -1 : static_cast<int>(v);
}

// Tries to choose `path` (lock held); true when the frame closes with it.
bool choose(WkuiFrame &frame, const std::string &path, bool confirmed) {
    FileChooser &chooser = frame.files;
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    // A directory is entered, not chosen. The callers clear the name field through this path too,
    // so the next OK does not try the same name inside the new directory.
    if (exists && S_ISDIR(st.st_mode)) {
        enter(chooser, path);
        chooser.name.clear();
        return false;
    }
    if (chooser.request.mode == WKUI_FILE_OPEN && (!exists || !S_ISREG(st.st_mode))) {
        chooser.message = "There is no file of that name.";
        return false;
    }
    // The first attempt on an existing file only asks. The flag lasts for one post, since
    // dispatch_files clears it each time, so any other action in between makes the question come
    // again.
    if (chooser.request.mode == WKUI_FILE_SAVE && exists && !confirmed) {
        chooser.message = "That file exists. Choose it again (OK) to replace it.";
        chooser.confirm_overwrite = true;
        chooser.name = path.substr(path.rfind('/') + 1);
        return false;
    }
    chooser.chosen = path;
    frame.result = 1;
    frame.closed = true;
    return true;
}

} // namespace

void dispatch_files(WkuiFrame &frame, const Form &form) {
    std::lock_guard lock(state_mutex());
    FileChooser &chooser = frame.files;
    const std::string *action_field = field(form, "action");
    const std::string action = action_field ? *action_field : std::string();
    // Taken before it is cleared: this post may answer the question the previous one raised.
    bool confirmed = chooser.confirm_overwrite;
    chooser.confirm_overwrite = false;
    chooser.message.clear();
    if (const std::string *f = field(form, "filter")) {
        int n = std::atoi(f->c_str());
        // The select is sent with every submit, so an unchanged filter must not list again: the
        // "open" indices in this form refer to the listing that was shown.
        if (n >= 0 && n < static_cast<int>(chooser.filters.size()) && n != chooser.filter) {
            chooser.filter = n;
            list_directory(chooser);
        }
    }
    if (const std::string *name = field(form, "name"))
        chooser.name = name->substr(0, 4096);
    if (action == "cancel") {
        frame.result = 0;
        frame.closed = true;
        return;
    }
    if (int i = number_after(action, "open"); i >= 0 && i < static_cast<int>(chooser.entries.size())) {
        // A copy, because enter and choose can rebuild `entries`. The choice below passes no
        // confirmation, so when saving, a second click on an existing file still asks; only OK can
        // answer.
        const FileEntry entry = chooser.entries[i];
        std::string path = join(chooser.directory, entry.name);
        // A file is taken into the name field; Open (or a second click) chooses it, so that
        // a stray click stores nothing.
        if (entry.directory)
            enter(chooser, path);
        else if (chooser.name == entry.name)
            (void)choose(frame, path, false);
        else
            chooser.name = entry.name;
        return;
    }
    // Any other action, such as the refresh after a new filter, just leaves the updated state to
    // be drawn.
    if (action == "ok") {
        if (chooser.name.empty()) {
            chooser.message = "Choose a file or type its name.";
            return;
        }
        (void)choose(frame, join(chooser.directory, chooser.name), confirmed);
    }
}

std::string render_files_frame(const WkuiFrame &frame, const std::string &hidden_html) {
    const FileChooser &chooser = frame.files;
    // `hidden_html` goes in as it is, so the caller must have escaped it.
    std::string html = hidden_html;
    // Enter in a text field presses a form's first submit button. Without this one ahead of the
    // list, it would open the first entry.
    html += "<button type=\"submit\" name=\"action\" value=\"ok\" class=\"default-action\" tabindex=\"-1\" "
            "aria-hidden=\"true\">OK</button><span hidden data-escape=\"cancel\"></span>";
    html += "<h1 class=\"caption\">" + html_escape(chooser.title) + "</h1>";
    html += "<p class=\"directory\">Directory: <code>" + html_escape(chooser.directory) + "</code></p>";
    if (!chooser.message.empty())
        html += "<p class=\"notice\" role=\"alert\">" + html_escape(chooser.message) + "</p>";
    html += "<ul class=\"files\">";
    for (size_t i = 0; i < chooser.entries.size(); ++i) {
        const FileEntry &e = chooser.entries[i];
        // The value carries the index that dispatch_files looks up in `entries`; the '/' after a
        // directory is for display only.
        html += "<li><button type=\"submit\" name=\"action\" value=\"open" + std::to_string(i) + "\" class=\"" +
                (e.directory ? "dir" : "file") + "\">" + html_escape(e.name) + (e.directory ? "/" : "") +
                "</button></li>";
    }
    if (chooser.entries.empty())
        html += "<li class=\"empty\">(no matching files)</li>";
    html += "</ul>";
    html += "<div class=\"row\"><label for=\"fname\">File <u>n</u>ame:</label><input type=\"text\" id=\"fname\" "
            "name=\"name\" accesskey=\"n\" value=\"" + html_escape(chooser.name) + "\"></div>";
    html += "<div class=\"row\"><label for=\"ftype\">Files of <u>t</u>ype:</label><select id=\"ftype\" name=\"filter\" "
            "accesskey=\"t\" data-refresh=\"1\">";
    for (size_t i = 0; i < chooser.filters.size(); ++i) {
        const bool selected = static_cast<int>(i) == chooser.filter;
        html += "<option value=\"" + std::to_string(i) + "\"" + (selected ? " selected" : "") + ">" +
                html_escape(chooser.filters[i].first + " (" + chooser.filters[i].second + ")") + "</option>";
    }
    html += "</select></div>";
    html += "<div class=\"sheet-buttons\"><button type=\"submit\" name=\"action\" value=\"ok\">" +
            std::string(chooser.request.mode == WKUI_FILE_SAVE ? "Save" : "Open") +
            "</button><button type=\"submit\" name=\"action\" value=\"cancel\">Cancel</button></div>";
    return html;
}

} // namespace wkui

extern "C" int wkui_choose_file(WkuiWindow *, const WkuiFileDialog *request, char *out, int size) {
    if (!request || !out || size <= 0)
        return 0;
    WkuiFrame frame;
    frame.kind = wkui::FrameKind::Files;
    wkui::FileChooser &chooser = frame.files;
    chooser.request = *request;
    chooser.title = request->title && *request->title ? request->title : "Select file";
    frame.caption = chooser.title;
    if (request->filter) {
        std::string text = request->filter;
        std::vector<std::string> parts;
        size_t start = 0;
        // Splits label and pattern pairs: "Certificates|*.pem;*.crt|All|*" gives four parts and so
        // two filters.
        for (;;) {
            size_t bar = text.find('|', start);
            parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        // A last part without a partner, as after a closing '|', is dropped.
        for (size_t i = 0; i + 1 < parts.size(); i += 2)
            chooser.filters.emplace_back(parts[i], parts[i + 1]);
    }
    chooser.name = request->initial_name ? request->initial_name : "";
    {
        // enter needs the lock, but it must be released before run_modal, during which
        // dispatch_files takes it.
        std::lock_guard lock(wkui::state_mutex());
        std::string start = request->initial_dir && *request->initial_dir ? request->initial_dir : ".";
        wkui::enter(chooser, start);
        // Still empty only if the initial directory could not be resolved; the working directory
        // then serves, and entering it clears the message.
        if (chooser.directory.empty())
            wkui::enter(chooser, ".");
    }
    if (!wkui::run_modal(frame, nullptr) || frame.result != 1)
        return 0;
    // A path that does not fit with its final NUL is refused, not cut, since a cut path would name
    // another file: a size of 16 takes at most 15 characters.
    if (chooser.chosen.size() >= static_cast<size_t>(size))
        return 0;
    std::memcpy(out, chooser.chosen.c_str(), chooser.chosen.size() + 1);
    return 1;
}
