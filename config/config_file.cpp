/* File helpers of the configuration code: base-directory names and whole-file replacement
 * (through the utility library's file_replace: synced, renamed, directory synced).
 */
#include "config/config_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/baselib.h"

namespace cp {

// Turns configured names into paths and passes whole files through memory. A replacement is first
// composed in a memory stream, and file_replace is called only once the writer, flush and close
// have all succeeded. Copying uses the same route, with a writer that reads the source file.
std::string config_base_path(const char *name) {
    char path[BASE_PATH_MAX];
    pth_make_path(path, sizeof path, "base:", name ? name : "");
    return path;
}

std::string config_resolve_path(const char *name) {
    if (!name)
        return std::string();
    // Must come before the separator test, because the colon in "base:" would make the name stand
    // as it is.
    if (strncasecmp(name, "base:", 5) == 0)
        return config_base_path(name + 5);
    if (!std::strpbrk(name, "/\\:"))
        return config_base_path(name);
    return name;
}

bool config_read_file(const std::string &path, std::string &out) {
    out.clear();
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart, and a
    // partial text is dropped.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok)
        out.clear();
    return ok;
}

std::string config_setting_path(const char *value) {
    if (!value)
        return std::string();
    if (strncasecmp(value, "base:", 5) == 0)
        return config_base_path(value + 5);
    return value;
}

bool config_replace_file(const std::string &path, const std::function<bool(FILE *)> &writer, unsigned new_mode) {
    if (path.empty())
        return false;
    // The text is made in memory, then written beside the file and put in its place.
    char *text = nullptr;
    size_t length = 0;
    FILE *file = open_memstream(&text, &length);
    if (!file)
        return false;
    bool ok = writer(file);
    ok = std::fflush(file) == 0 && !std::ferror(file) && ok;
    // fclose stands first so that it runs even after a failed writer.
    ok = std::fclose(file) == 0 && ok; // text and length are final after the close
    ok = ok && file_replace(path.c_str(), text, length, new_mode & 07777,
                            FILE_KEEP_MODE | FILE_KEEP_OWNER | FILE_DURABLE) == 1;
    // The stream's buffer belongs to the caller, so it is freed on success and failure alike.
    std::free(text);
    return ok;
}

bool config_copy_file(const char *from, const char *to) {
    if (!from || !to || !*from || !*to)
        return false;
    FILE *in = std::fopen(from, "rb");
    if (!in)
        return false;
    struct stat source {};
    // Checked on the open descriptor, so the file tested is the file read; a device could deliver
    // bytes without end.
    if (fstat(fileno(in), &source) != 0 || !S_ISREG(source.st_mode)) {
        std::fclose(in);
        return false;
    }
    bool ok = config_replace_file(to, [in](FILE *out) {
        char buffer[16384];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            if (std::fwrite(buffer, 1, n, out) != n)
                return false;
        // A read error makes the writer fail, so a shortened copy never replaces the target.
        return !std::ferror(in);
    }, source.st_mode & 0777);
    std::fclose(in);
    return ok;
}

} // namespace cp
