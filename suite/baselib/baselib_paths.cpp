/* Paths: the base directory behind the "base:" prefix, the host's own behind "local:", joining a prefix and a name, the
 * name and extension parts of a path, and a file's existence.
 */
#include "platform/baselib.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/stat.h>

namespace {

// The current base directory. A new value is published as a fresh copy, and older copies
// stay chained behind it, so a pointer from pth_get_base stays valid even while another
// thread sets the base (the host sets it once; the chain stays as short).
struct BaseDir {
    const BaseDir *previous;
    const char *text; // nullptr: unset
};
std::atomic<const BaseDir *> g_base{nullptr};
std::atomic<const BaseDir *> g_local{nullptr};
std::mutex g_base_writer;

void publish(std::atomic<const BaseDir *> &slot, const char *directory)
{
    char *copy = nullptr;
    if (directory && *directory) {
        copy = strdup(directory);
        if (!copy)
            return;
        size_t n = strlen(copy);
        while (n > 1 && copy[n - 1] == '/')
            copy[--n] = '\0';
    }
    std::lock_guard<std::mutex> hold(g_base_writer);
    auto *node = new (std::nothrow) BaseDir{slot.load(), copy};
    if (!node) {
        free(copy);
        return;
    }
    slot.store(node);
}

} // namespace

extern "C" {

void pth_set_base(const char *directory) { publish(g_base, directory); }

void pth_set_local(const char *directory) { publish(g_local, directory); }

const char *pth_get_local(void)
{
    const BaseDir *local = g_local.load();
    return local && local->text ? local->text : pth_get_base();
}

const char *pth_get_base(void)
{
    const BaseDir *base = g_base.load();
    return base && base->text ? base->text : ".";
}

char *pth_make_path(char *out, int size, const char *prefix, const char *name)
{
    if (!out || size <= 0)
        return out;
    out[0] = '\0';
    if (!name)
        name = "";
    const char *dir = prefix ? prefix : "";
    const char *rest = "";
    if (strncmp(dir, "base:", 5) == 0) {
        // "base:" names the base directory; "base:SUB" a directory below it.
        rest = dir + 5;
        dir = pth_get_base();
    } else if (strncmp(dir, "local:", 6) == 0) {
        rest = dir + 6;
        dir = pth_get_local();
    }
    int len = 0;
    auto put = [&](const char *s) {
        for (; *s && len + 1 < size; ++s)
            out[len++] = *s;
        out[len] = '\0';
    };
    auto join = [&](const char *part) {
        if (!*part)
            return;
        if (len > 0 && out[len - 1] != '/' && *part != '/')
            put("/");
        put(part);
    };
    put(dir);
    join(rest);
    join(name);
    return out;
}

const char *pth_findname(const char *path)
{
    if (!path)
        return nullptr;
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

char *pth_find_extension(const char *path)
{
    const char *name = pth_findname(path);
    if (!name)
        return nullptr;
    return const_cast<char *>(strrchr(name, '.'));
}

int check_existence(const char *path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0 ? 1 : 0;
}

} // extern "C"
