/* uuencode: an attached file as the text of a made-up message, 45 input bytes per line,
 * zero values written as '`', closed by a line holding one space and "end".
 */
#include <cstring>
#include <vector>

#include "maildrop/maildrop.h"

namespace cp {
namespace {

constexpr size_t LINE_BYTES = 45;

inline char uu_char(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }

// One data line for `n` (1..45) bytes into `out`; returns its length with CR LF.
size_t encode_line(const unsigned char *in, size_t n, char *out) {
    size_t o = 0;
    out[o++] = static_cast<char>((n & 63) + 32);
    for (size_t i = 0; i < n; i += 3) {
        unsigned b0 = in[i];
        unsigned b1 = i + 1 < n ? in[i + 1] : 0;
        unsigned b2 = i + 2 < n ? in[i + 2] : 0;
        out[o++] = uu_char(b0 >> 2);
        out[o++] = uu_char(((b0 << 4) & 0x30) | (b1 >> 4));
        out[o++] = uu_char(((b1 << 2) & 0x3C) | (b2 >> 6));
        out[o++] = uu_char(b2 & 0x3F);
    }
    out[o++] = '\r';
    out[o++] = '\n';
    return o;
}

} // namespace

bool uuencode_file(FILE *in, FILE *out, const char *name) {
    if (std::fprintf(out, "begin 660 %s\r\n", name) < 0)
        return false;
    // 45 * 1456 input bytes per read; each line is at most 1 + 60 + 2 characters.
    constexpr size_t LINES = 1456;
    static_assert(LINES * LINE_BYTES == 65520);
    std::vector<unsigned char> input(LINES * LINE_BYTES);
    std::vector<char> output(LINES * 64);
    size_t carry = 0; // bytes at the front of `input` left from a short read
    for (;;) {
        size_t got = std::fread(input.data() + carry, 1, input.size() - carry, in);
        size_t have = carry + got;
        bool at_end = got == 0 || std::feof(in) || std::ferror(in);
        size_t whole = at_end ? have : have - have % LINE_BYTES;
        size_t o = 0;
        for (size_t i = 0; i < whole; i += LINE_BYTES) {
            size_t n = whole - i < LINE_BYTES ? whole - i : LINE_BYTES;
            o += encode_line(input.data() + i, n, output.data() + o);
        }
        if (o && std::fwrite(output.data(), 1, o, out) != o)
            return false;
        carry = have - whole;
        if (carry)
            std::memmove(input.data(), input.data() + whole, carry);
        if (at_end)
            break;
    }
    if (std::ferror(in))
        return false;
    return std::fputs(" \r\nend\r\n", out) >= 0 && !std::ferror(out);
}

} // namespace cp
