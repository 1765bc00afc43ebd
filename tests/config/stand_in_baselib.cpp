// Stand-ins for the utility library calls the configuration code makes, linked into the
// configuration tests only while the library itself is a placeholder.
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>

#include "platform/baselib.h"

namespace {
// Implements the library's C calls for locks, line trimming, keyword parsing and paths with
// standard C++ types. The base directory set by pth_set_base() is shared by the path calls and has
// no lock of its own.
std::string g_base = ".";
// size counts the closing NUL: "abcdef" into size 4 gives "abc". A size of 0 or less writes
// nothing.
void copy_out(char *out, int size, const std::string &text) {
    if (size <= 0)
        return;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
} // namespace

extern "C" {

int csx_InitializeCriticalSection(CsxLock *lock, int, const char *, int) {
    // The lock owns this mutex until csx_DeleteCriticalSection. It is not recursive, so a thread
    // must not enter twice.
    lock->impl = new std::mutex;
    return 1;
}
void csx_EnterCriticalSection(CsxLock *lock, int, int) { static_cast<std::mutex *>(lock->impl)->lock(); }
void csx_LeaveCriticalSection(CsxLock *lock) { static_cast<std::mutex *>(lock->impl)->unlock(); }
void csx_DeleteCriticalSection(CsxLock *lock) { delete static_cast<std::mutex *>(lock->impl); }

void trim_newline(char *text) {
    size_t n = std::strlen(text);
    while (n && (text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = '\0';
}
void trim_trailing_whitespace(char *text) {
    size_t n = std::strlen(text);
    while (n && std::isspace(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
}
// Splits at the first separator only, so with ':' the line "File : c:/x" gives "File" and "c:/x".
// Without a separator or keyword it returns 0 and leaves both outputs untouched; an empty value is
// accepted.
int parse_line(const char *line, char *keyword, int keyword_size, char *value, int value_size, char separator) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    size_t sep = s.find(separator);
    if (sep == std::string::npos)
        return 0;
    auto trim = [](std::string t) {
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
            t.pop_back();
        size_t i = 0;
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
            ++i;
        return t.substr(i);
    };
    std::string k = trim(s.substr(0, sep)), v = trim(s.substr(sep + 1));
    if (k.empty())
        return 0;
    copy_out(keyword, keyword_size, k);
    copy_out(value, value_size, v);
    return 1;
}
void pth_set_base(const char *directory) { g_base = directory; }
const char *pth_get_base(void) { return g_base.c_str(); }
char *pth_make_path(char *out, int size, const char *prefix, const char *name) {
    // Only "base:" gets the directory and a slash; another prefix is joined to the name as it
    // stands.
    std::string p = prefix && std::strcmp(prefix, "base:") == 0 ? g_base + "/" + name : std::string(prefix) + name;
    copy_out(out, size, p);
    return out;
}
int check_existence(const char *path) {
    struct stat st {};
    return path && stat(path, &st) == 0 ? 1 : 0;
}
}
