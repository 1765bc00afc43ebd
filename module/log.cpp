// console_print, log_message and system_message: formatting over the host's console, the
// general log file and the host's system log.
#include "module/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/log_format.h"
#include "module/module_state.h"

namespace cp {
namespace {

constexpr int CONSOLE_BUFFER = 2052;
constexpr int LOG_BUFFER = 2048;
constexpr int SYSTEM_BUFFER = 1028;

int print_to(cv_object window, const char *text) {
    const HostObjectInterface *objects = host_objects();
    if (!objects || !objects->ObjectCommand)
        return 0;
    return objects->ObjectCommand(window, "Print", text, std::strlen(text) + 1, 0, 0, 0);
}

// The text as the general log shows it: the console controls CR and 0x01 are left out,
// nothing else is changed and nothing is added. The module's own texts keep every other
// character (the bell of its alarm lines too); what a client chose reaches the text only
// through its arguments, which format_report has cleaned already.
std::string general_log_text(const char *text) {
    std::string clean;
    clean.reserve(std::strlen(text));
    for (const char *p = text; *p; ++p)
        if (*p != '\r' && *p != 0x01)
            clean.push_back(*p);
    return clean;
}

// The general log file's name, from the settings record (set_log_file_name).
LogFileName g_log_file_name = nullptr;

// Whether the last append failed (under the log-file lock): a failure is told once on the main
// console, when it begins, and again when the file is written again.
bool g_log_failing = false;

// Appends the text as general_log_text shows it; a message without a line feed runs on into
// the next one. A file that cannot be opened or written is reported, never silently skipped.
void append_to_general_log(const char *text) {
    const char *logfile = g_log_file_name ? g_log_file_name() : nullptr;
    if (!logfile || !*logfile)
        return;
    char report[BASE_PATH_MAX + 160] = "";
    {
        LockGuard guard(LOCK_LOGFILE, SITE_LOG_APPEND);
        char path[BASE_PATH_MAX];
        if (host().ExpandPath)
            host().ExpandPath(path, logfile, sizeof path);
        else
            std::snprintf(path, sizeof path, "%s", logfile);
        FILE *file = std::fopen(path, "a");
        int error = file ? 0 : errno;
        if (file) {
            const std::string clean = general_log_text(text);
            errno = 0;
            if (std::fwrite(clean.data(), 1, clean.size(), file) != clean.size())
                error = errno ? errno : EIO;
            if (std::fclose(file) != 0 && !error)
                error = errno ? errno : EIO;
        }
        if (error && !g_log_failing)
            std::snprintf(report, sizeof report, "Cannot write the log file %s: %s; its lines reach the console only.\n",
                          path, std::strerror(error));
        else if (!error && g_log_failing)
            std::snprintf(report, sizeof report, "The log file %s is written again.\n", path);
        g_log_failing = error != 0;
    }
    if (report[0])
        print_to(module().console, report); // the console only: the file is what failed
}

} // namespace

void set_log_file_name(LogFileName name) { g_log_file_name = name; }

int console_print(cv_object window, const char *format, ...) {
    char buffer[CONSOLE_BUFFER];
    va_list args;
    va_start(args, format);
    format_report(buffer, sizeof buffer, format, args);
    va_end(args);
    return print_to(window, buffer);
}

void log_message_v(cv_object window, const char *format, va_list args) {
    char buffer[LOG_BUFFER];
    format_report(buffer, sizeof buffer, format, args);
    print_to(window ? window : module().console, buffer);
    append_to_general_log(buffer);
}

void log_message(cv_object window, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_message_v(window, format, args);
    va_end(args);
}

void console_set_status(const char *text) {
    const HostObjectInterface *objects = host_objects();
    if (objects && objects->SetObjectValue)
        objects->SetObjectValue(module().console, "Status", 0, text, std::strlen(text) + 1);
}

void system_message(uint16_t code, uint16_t level, const char *format, ...) {
    char buffer[SYSTEM_BUFFER];
    va_list args;
    va_start(args, format);
    format_report(buffer, sizeof buffer, format, args);
    va_end(args);
    if (host().LogSystemMessage)
        host().LogSystemMessage(code, level, buffer);
}

} // namespace cp
