/* The formatting of the module's reports: printf over the module's own format text, with
 * every text argument cleaned first, because the arguments are where outside text enters (a
 * client's user name, a peer address, a file name, an extension's words). The format text
 * itself, the module's console controls (CR, 0x01, BEL) included, is kept as it is.
 * Security: a client's text cannot carry terminal controls or line ends into a report.
 */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace cp {

// A text argument as the reports show it: CR, 0x01 and BEL (console controls) are left out,
// tab is kept, a line feed only as the last character (a ctime text ends in its line feed),
// every other control
// character (C0, DEL, C1 raw or in UTF-8) becomes one '?'. Other bytes are kept.
std::string report_argument(std::string_view text);

// vsnprintf into buffer[size] (cut at size - 1 characters, always terminated when size > 0),
// but each %s argument goes through report_argument after its precision has cut it. %n is
// not written. Returns the length written.
size_t format_report(char *buffer, size_t size, const char *format, va_list args);

} // namespace cp
