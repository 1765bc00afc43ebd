// format_report: printf with the text arguments cleaned; the conversions are those of C's
// printf, each formatted on its own by snprintf.
#include "module/log_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/baselib.h"

namespace cp {
namespace {

// Appends to the output buffer, cut at its end.
struct Output {
    // Invariant: used stays at most size - 1, so the terminator always has its byte and room never
    // wraps below zero.
    char *buffer;
    size_t size;
    size_t used = 0;
    void add(const char *text, size_t n) {
        // Without this return, size - 1 would wrap to a huge room.
        if (size == 0)
            return;
        // With size 8 and used 5, room is 2: a 4-byte text adds 2 bytes and the terminator lands
        // in buffer[7].
        const size_t room = size - 1 - used;
        n = n < room ? n : room;
        std::memcpy(buffer + used, text, n);
        used += n;
        buffer[used] = '\0';
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// T must be the exact type the directive names, since the value goes straight on to snprintf's
// variable arguments.
template <typename T> void add_formatted(Output &out, const char *directive, T value) {
    char piece[512];
    int n = std::snprintf(piece, sizeof piece, directive, value);
    // snprintf returns the length the full text would have had, so a cut piece counts as 511
    // bytes: %600d returns 600 and adds 511.
    if (n > 0)
        out.add(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
}
#pragma GCC diagnostic pop

// Pads a cleaned text to the conversion's width (the precision has cut it already).
void add_text(Output &out, const std::string &text, int width, bool left) {
    // Counts bytes after cleaning, not characters: width 8 with "abc" gives 5 blanks, and a text
    // as long as the width or longer gets none.
    const size_t pad = width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
    const std::string blanks(pad, ' ');
    if (!left)
        out.add(blanks.data(), blanks.size());
    out.add(text.data(), text.size());
    if (left)
        out.add(blanks.data(), blanks.size());
}

} // namespace

std::string report_argument(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        int control = 0;
        // n is the byte length of one character, so a control of several bytes is judged, and
        // replaced, as one.
        const size_t n = static_cast<size_t>(text_char(text.data() + i, text.size() - i, &control));
        const char c = text[i];
        // A line feed only ends a value (a ctime text); inside one it would let a client's
        // text begin a log line of its own.
        const bool final_line_feed = c == '\n' && i + n == text.size();
        // For example "a\nb\n" becomes "a?b\n": the inner line feed is replaced, the last one
        // kept.
        if (!control || c == '\t' || final_line_feed)
            clean.append(text.data() + i, n);
        else if (c != '\r' && c != 0x01 && c != '\a')
            clean.push_back('?');
        i += n;
    }
    return clean;
}

// Walks the format once, copying plain text and rebuilding each directive for a snprintf call of
// its own. The arguments are taken in step, so each va_arg type must match what the caller passed
// or all later ones are misread. The count returned is that after the cut, unlike vsnprintf's.
size_t format_report(char *buffer, size_t size, const char *format, va_list args) {
    Output out{buffer, size};
    if (size > 0)
        buffer[0] = '\0';
    if (!format)
        return 0;
    const char *p = format;
    while (*p) {
        const char *percent = std::strchr(p, '%');
        if (!percent) {
            out.add(p, std::strlen(p));
            break;
        }
        out.add(p, static_cast<size_t>(percent - p));
        p = percent + 1;
        // %[flags][width][.precision][length]conversion, '*' read from the arguments.
        std::string directive = "%";
        bool left = false;
        // The test of *p is needed because strchr also finds the terminating null of its set.
        while (*p && std::strchr("-+ #0'", *p)) {
            left = left || *p == '-';
            directive += *p++;
        }
        int width = 0;
        if (*p == '*') {
            width = va_arg(args, int);
            // A negative '*' width means left-justified, as in printf: -8 sets left and width 8,
            // while the directive gets "-8", which snprintf reads the same way.
            left = left || width < 0;
            directive += std::to_string(width);
            width = width < 0 ? -width : width;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                width = width * 10 + (*p - '0');
                directive += *p++;
            }
        }
        // -1 stands for no precision; a lone '.' means 0.
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    precision = precision * 10 + (*p++ - '0');
            }
            // A negative '*' precision counts as none, so it is left out of the directive.
            if (precision >= 0)
                directive += "." + std::to_string(precision);
        }
        std::string length;
        while (*p && std::strchr("hlLqjzt", *p))
            length += *p++;
        const char conversion = *p;
        // The format ended inside a directive: the unfinished piece is dropped.
        if (!conversion)
            break;
        ++p;
        directive += length;
        directive += conversion;
        switch (conversion) {
        case '%': out.add("%", 1); break;
        case 's': {
            const char *text = va_arg(args, const char *);
            if (!text)
                text = "(null)";
            // strnlen never reads past the precision, so a bounded text needs no terminator. The
            // cut counts raw bytes before cleaning: %.4s of "ab\rcd" takes "ab\rc" and shows
            // "abc".
            const size_t n = precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : std::strlen(text);
            add_text(out, report_argument(std::string_view(text, n)), width, left);
            break;
        }
        case 'c': add_text(out, report_argument(std::string(1, static_cast<char>(va_arg(args, int)))), width, left); break;
        case 'd':
        case 'i':
            // h and hh fall to the last branch, because short and char arguments arrive promoted
            // to int.
            if (length == "ll" || length == "q")
                add_formatted(out, directive.c_str(), va_arg(args, long long));
            else if (length == "l")
                add_formatted(out, directive.c_str(), va_arg(args, long));
            else if (length == "j")
                add_formatted(out, directive.c_str(), va_arg(args, intmax_t));
            else if (length == "z" || length == "t")
                add_formatted(out, directive.c_str(), va_arg(args, ptrdiff_t));
            else
                add_formatted(out, directive.c_str(), va_arg(args, int));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (length == "ll" || length == "q")
                add_formatted(out, directive.c_str(), va_arg(args, unsigned long long));
            else if (length == "l")
                add_formatted(out, directive.c_str(), va_arg(args, unsigned long));
            else if (length == "j")
                add_formatted(out, directive.c_str(), va_arg(args, uintmax_t));
            else if (length == "z" || length == "t")
                add_formatted(out, directive.c_str(), va_arg(args, size_t));
            else
                add_formatted(out, directive.c_str(), va_arg(args, unsigned));
            break;
        case 'p': add_formatted(out, directive.c_str(), va_arg(args, void *)); break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L")
                add_formatted(out, directive.c_str(), va_arg(args, long double));
            else
                add_formatted(out, directive.c_str(), va_arg(args, double));
            break;
        // The pointer is still taken, so that the next conversion gets its own argument.
        case 'n': (void)va_arg(args, void *); break; // never written through
        // Copied as written from its percent sign on, taking no argument for the conversion.
        default: out.add(percent, static_cast<size_t>(p - percent)); break; // not a conversion
        }
    }
    return out.used;
}

} // namespace cp
