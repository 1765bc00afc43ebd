/* The module's three ways of reporting: console_print (a console window only), log_message
 * (a console window and the general log file) and system_message (the host's system log).
 *
 * All take printf formats, format on the caller's stack and may be called from any thread.
 * Text arguments are cleaned of control characters as they are formatted (log_format.h):
 * they carry client input; the format, the module's own text, is kept as it is.
 * Text longer than the buffer is cut at the buffer's size. A window of 0 is the main console
 * for log_message; console_print passes 0 on as it is.
 */
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/object_types.h"

namespace cp {

// Formats into 2052 bytes and sends "Print" to `window`. Returns the host's answer.
int console_print(cv_object window, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Formats into 2048 bytes, prints it to `window` (0: the main console) and appends it to the
// general log file without its CR and 0x01 characters (controls that only the console reads).
void log_message(cv_object window, const char *format, ...) __attribute__((format(printf, 2, 3)));
// log_message with the arguments in a va_list, for callers that pass their own format on.
void log_message_v(cv_object window, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

// Sets the main console's "Status" text.
void console_set_status(const char *text);

// The general log file's name as the settings hold it at the moment of asking (null or "":
// none). The settings record names it (config/config_settings.cpp), so that the log needs
// nothing of the folders that use it; until it is named, nothing is appended.
using LogFileName = const char *(*)();
void set_log_file_name(LogFileName name);

// Formats into 1028 bytes and hands it to LogSystemMessage with code and level.
void system_message(uint16_t code, uint16_t level, const char *format, ...) __attribute__((format(printf, 3, 4)));

// System-log codes.
constexpr uint16_t SYSLOG_FILE_ERROR = 14700;
constexpr uint16_t SYSLOG_CONSOLE_ERROR = 9300;
constexpr uint16_t SYSLOG_LEVEL = 5;

} // namespace cp
