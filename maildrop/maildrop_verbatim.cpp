/* The run of lines RETR may pass on unchanged. The line ends of 64 bytes at a time are found
 * as one bit mask (16-byte compares); only at a line end are the byte before it (CR) and the
 * byte after it ('.') looked at, so a body costs a few instructions per line, not a call.
 * Security: reads only data[0, length): a block is masked only while a byte follows it (the
 * one after its last possible line end); the rest is looked at byte by byte.
 */
#include "maildrop/maildrop_verbatim.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cp::maildrop_detail {
namespace {

// Bit k set when data[k] is LF, for k in [0, 64).
inline uint64_t line_ends_64(const char *data) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    uint64_t mask = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * k));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * k);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; k++)
        mask |= static_cast<uint64_t>(data[k] == '\n') << k;
    return mask;
#endif
}

} // namespace

size_t verbatim_lines(const char *data, size_t length) {
    if (length == 0 || data[0] == '.' || data[0] == '\n')
        return 0; // a dotted line, or an empty line that ends in a bare LF
    size_t done = 0; // just past the last line end found good
    size_t i = 0;
    // A line end at p needs data[p - 1] (p >= 1 here: data[0] is no LF) and data[p + 1],
    // which lies inside the data while a byte follows the block.
    for (; i + 64 < length; i += 64) {
        for (uint64_t ends = line_ends_64(data + i); ends != 0; ends &= ends - 1) {
            const size_t p = i + static_cast<size_t>(__builtin_ctzll(ends));
            if (data[p - 1] != '\r')
                return done; // a bare LF: the run ends before this line
            done = p + 1;
            if (data[done] == '.')
                return done; // the next line needs a stuffing dot
        }
    }
    for (; i < length; i++) {
        if (data[i] != '\n')
            continue;
        if (i == 0 || data[i - 1] != '\r')
            return done;
        done = i + 1;
        if (done < length && data[done] == '.')
            return done;
    }
    return done;
}

} // namespace cp::maildrop_detail
