// The pages' file chooser: filter and title from the string table, the start directory from
// the given path or the last one used, and the last directory remembered.
#include <cstring>
#include <string>

#include "config/ui/config_ui.h"
#include "resources/strings.h"

namespace cp {
namespace {

constexpr size_t kLastDirectorySize = 128; // 127 characters
char g_last_directory[kLastDirectorySize] = "";

// The directory part of `path`: cut before the last separator, which stays when a ':' stands
// right before it or when it is the root. Empty when the path has none.
std::string directory_part(const std::string &path) {
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string::npos)
        return {};
    if (sep == 0 || path[sep - 1] == ':')
        return path.substr(0, sep + 1);
    return path.substr(0, sep);
}

void remember(const std::string &directory) {
    if (directory.size() < kLastDirectorySize)
        std::memcpy(g_last_directory, directory.c_str(), directory.size() + 1);
}

} // namespace

const char *last_directory() { return g_last_directory; }
void reset_last_directory() { g_last_directory[0] = '\0'; }

bool select_file(char *path, int size, int mode, int title_id, int filter_id) {
    if (!path || size <= 0)
        return false;
    char filter[127];
    load_string(filter_id ? filter_id : 50, filter, sizeof filter);

    std::string start_dir = g_last_directory;
    std::string given(path, strnlen(path, size));
    std::string initial_name;
    std::string given_dir = directory_part(given);
    if (!given.empty()) {
        size_t sep = given.find_last_of("/\\");
        for (char c : given.substr(sep == std::string::npos ? 0 : sep + 1))
            if (!(c >= 1 && c <= 31) && c != '<' && c != '>')
                initial_name += c;
        if (!given_dir.empty())
            start_dir = given_dir;
    }

    char title[80] = "";
    if (title_id)
        load_string(title_id, title, sizeof title);
    const WkuiFileDialog request{mode, title[0] ? title : "Select file", filter,
                                 start_dir.empty() ? nullptr : start_dir.c_str(), initial_name.c_str()};
    char chosen[8192];
    if (!wkui_choose_file(nullptr, &request, chosen, sizeof chosen))
        return false;
    // A cut path would name another file: a path too long for the buffer is not taken.
    size_t n = strnlen(chosen, sizeof chosen);
    if (n >= static_cast<size_t>(size))
        return false;
    std::memcpy(path, chosen, n);
    path[n] = '\0';
    if (given_dir.empty())
        remember(directory_part(chosen));
    return true;
}

} // namespace cp
