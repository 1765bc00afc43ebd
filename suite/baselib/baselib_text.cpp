/* Text helpers: blank skipping and trimming, two tokenisers, the quoting that get_token_2
 * undoes, "keyword: value" lines and wildcard matching.
 * Security: every function takes any bytes, reads only up to the terminator and writes at
 * most size-1 characters plus the terminator into the buffers it is given.
 */
#include "platform/baselib.h"

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
unsigned char fold(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
bool is_one_of(char c, const char *set) { return c != '\0' && set && strchr(set, c) != nullptr; }

// The delimiter and special characters of one tokeniser call, looked up by table: the cache
// reader calls the tokeniser for every field of every line.
class StopSet {
  public:
    StopSet(const char *delims, const char *specials) {
        for (const char *d = delims; d && *d; ++d)
            kind_[static_cast<unsigned char>(*d)] |= DELIM;
        for (const char *x = specials; x && *x; ++x)
            kind_[static_cast<unsigned char>(*x)] |= SPECIAL;
    }
    bool delim(char c) const { return kind_[static_cast<unsigned char>(c)] & DELIM; }
    bool special(char c) const { return kind_[static_cast<unsigned char>(c)] & SPECIAL; }
    bool stop(char c) const { return kind_[static_cast<unsigned char>(c)] != 0; }

  private:
    static constexpr unsigned char DELIM = 1, SPECIAL = 2;
    unsigned char kind_[256] = {};
};

// A bounded output buffer: keeps at most size-1 characters and always stays terminated.
struct Out {
    char *buf;
    int size;
    int len = 0;
    Out(char *b, int s) : buf(b), size(b ? s : 0)
    {
        if (size > 0)
            buf[0] = '\0';
    }
    void put(char c)
    {
        if (len + 1 < size) {
            buf[len++] = c;
            buf[len] = '\0';
        }
    }
    void put(const char *from, const char *to)
    {
        for (; from < to; ++from)
            put(*from);
    }
};

const char *trim_end(const char *begin, const char *end)
{
    while (end > begin && is_space(end[-1]))
        --end;
    return end;
}

} // namespace

extern "C" {

char *skipws(const char *text)
{
    if (!text)
        return nullptr;
    while (is_blank(*text))
        ++text;
    return const_cast<char *>(text);
}

void trim_newline(char *text)
{
    if (!text)
        return;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = '\0';
}

void trim_trailing_whitespace(char *text)
{
    if (!text)
        return;
    size_t n = strlen(text);
    while (n > 0 && is_space(text[n - 1]))
        text[--n] = '\0';
}

int get_token(const char *text, int *pos, const char *delims, char *token, int size)
{
    Out out(token, size);
    if (!text || !pos || *pos < 0)
        return 0;
    size_t len = strlen(text);
    if (static_cast<size_t>(*pos) >= len)
        return 0;
    const char *p = text + *pos;
    const char *start = p;
    while (*p && !is_one_of(*p, delims))
        ++p;
    out.put(start, p);
    if (*p)
        ++p; // past the delimiter
    *pos = static_cast<int>(p - text);
    return 1;
}

int get_token_2(const char *text, const char *delims, const char *specials, char *token, int size, int pos,
                int flags)
{
    Out out(token, size);
    if (!text || pos < 0)
        return 0;
    size_t len = strlen(text);
    if (static_cast<size_t>(pos) >= len)
        return 0;
    const char *p = text + pos;
    while (is_blank(*p))
        ++p;
    if (!*p)
        return 0;
    const StopSet stops(delims, specials);

    bool special = stops.special(*p); // a token of its own
    bool enclosed = special;                 // a special or a quoted text: ends by itself
    if (special) {
        out.put(*p++);
    } else if (*p == '"') {
        // Quoted: everything up to the closing quote, with the escapes of quote_string
        // undone (\" \\ \xHH, also \n and \r); a backslash before any other character
        // stands for that character.
        for (++p; *p && *p != '"'; ++p) {
            if (*p != '\\') {
                out.put(*p);
                continue;
            }
            if (!p[1]) {
                ++p; // a lone backslash at the end stands for nothing
                break;
            }
            ++p;
            int hi = hex_value(p[0] == 'x' ? p[1] : '\0');
            int lo = hi >= 0 ? hex_value(p[2]) : -1;
            if (lo >= 0) {
                if (hi || lo)
                    out.put(static_cast<char>(hi * 16 + lo)); // a NUL cannot be held
                p += 2;
            } else {
                out.put(*p == 'n' ? '\n' : *p == 'r' ? '\r' : *p);
            }
        }
        if (*p == '"')
            ++p;
        enclosed = true;
    }
    if (enclosed) {
        // Blanks after it are not part of the token; text glued to it still is.
        const char *q = p;
        while (is_blank(*q))
            ++q;
        if (!*q || stops.stop(*q))
            p = q;
    }
    if (!special) {
        // Unquoted text (or text glued to a closing quote) runs to a delimiter or special.
        const char *start = p;
        while (*p && !stops.stop(*p))
            ++p;
        out.put(start, p);
    }

    // Consume the delimiter: blanks that delimit may be followed by one more delimiter, so
    // "key = value" splits at " = " as one. A special character is left for the next call.
    if (stops.delim(*p)) {
        if (is_blank(*p)) {
            while (is_blank(*p))
                ++p;
            if (stops.delim(*p) && !is_blank(*p))
                ++p;
        } else {
            ++p;
        }
    }
    return static_cast<int>(p - text);
}

char *quote_string(const char *text, char *out, int size)
{
    if (!out || size <= 0)
        return out;
    out[0] = '\0';
    if (!text || !*text || size < 3)
        return out; // an empty text stays an empty field
    // Room for the content between the two quotes; an escape is never split, so the result
    // always reads back through get_token_2 (cut short when it does not fit). Commas and
    // control characters are written as \xHH, so the field holds no comma and no line end.
    static const char hex[] = "0123456789ABCDEF";
    int room = size - 3;
    int len = 0;
    out[len++] = '"';
    for (const char *p = text; *p; ++p) {
        auto u = static_cast<unsigned char>(*p);
        char piece[4];
        int need = 0;
        if (*p == '"' || *p == '\\') {
            piece[need++] = '\\';
            piece[need++] = *p;
        } else if (*p == ',' || u < 0x20 || u == 0x7F) {
            piece[need++] = '\\';
            piece[need++] = 'x';
            piece[need++] = hex[u >> 4];
            piece[need++] = hex[u & 0xF];
        } else {
            piece[need++] = *p;
        }
        if (need > room)
            break;
        room -= need;
        for (int i = 0; i < need; ++i)
            out[len++] = piece[i];
    }
    out[len++] = '"';
    out[len] = '\0';
    return out;
}

int parse_line(const char *line, char *keyword, int keyword_size, char *value, int value_size, char separator)
{
    Out key(keyword, keyword_size);
    Out val(value, value_size);
    if (!line || separator == '\0')
        return 0;
    const char *p = line;
    while (is_space(*p))
        ++p;
    if (!*p || *p == ';' || *p == '#')
        return 0; // blank line or comment
    const char *sep = strchr(p, separator);
    if (!sep)
        return 0;
    const char *key_end = trim_end(p, sep);
    if (key_end == p)
        return 0; // no keyword before the separator
    const char *v = sep + 1;
    while (is_space(*v))
        ++v;
    const char *v_end = trim_end(v, v + strlen(v));
    key.put(p, key_end);
    val.put(v, v_end);
    return 1;
}

int text_char(const char *text, size_t length, int *control)
{
    int dummy = 0;
    int &is_control = control ? *control : dummy;
    is_control = 0;
    if (!text || length == 0)
        return 0;
    const auto *u = reinterpret_cast<const unsigned char *>(text);
    const unsigned char lead = u[0];
    if (lead < 0x80) {
        is_control = lead < 0x20 || lead == 0x7F;
        return 1;
    }
    // The well-formed sequences (RFC 3629): the lead byte fixes the length and the range of
    // the second byte; the others are 0x80-0xBF.
    int n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        n = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    bool formed = n > 0 && length >= static_cast<size_t>(n) && u[1] >= low && u[1] <= high;
    for (int i = 2; formed && i < n; ++i)
        formed = u[i] >= 0x80 && u[i] <= 0xBF;
    if (!formed) {
        is_control = lead <= 0x9F;
        return 1;
    }
    is_control = lead == 0xC2 && u[1] <= 0x9F;
    return n;
}

int matchstr2(const char *pattern, const char *text)
{
    if (!pattern || !text)
        return 0;
    // Greedy matching with one back-tracking point (the last '*'): linear in practice,
    // at worst pattern length times text length, and without recursion.
    const char *p = pattern;
    const char *t = text;
    const char *star = nullptr;
    const char *star_text = nullptr;
    while (*t) {
        if (*p == '*') {
            star = ++p;
            star_text = t;
        } else if (*p && (*p == '?' || fold(*p) == fold(*t))) {
            ++p;
            ++t;
        } else if (star) {
            p = star;
            t = ++star_text;
        } else {
            return 0;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

} // extern "C"
