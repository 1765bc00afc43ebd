// MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of sixteen steps, little-endian
// words, the message padded with 0x80, zeros and its bit length.
#include "session/md5.h"

#include <cstring>

namespace cp {
namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined for a 32-bit word; kShift holds 4
// to 23. For example, rotl(0x80000001, 4) gives 0x18.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts and the sine table T[i] = floor(2^32 * |sin(i + 1)|).
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Mixes one full block into state, and reads exactly 64 bytes from any alignment.
void transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    // Joining bytes by shifts gives the same words on every host: 01 02 03 04 becomes 0x04030201.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        if (i < 16) {
            // Takes the bit of c where b has a 1 and the bit of d where it has a 0.
            f = (b & c) | (~b & d);
            k = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // The odd multipliers here and below make each round use all sixteen words once: this
            // one starts with words 1, 6, 11, the next with 5, 8, 11, the last with 0, 7, 14.
            k = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            k = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            k = (7 * i) & 15;
        }
        // Computed before the registers move on, because it needs the old a and b; the sums wrap
        // modulo 2^32.
        uint32_t next = b + rotl(a + f + kSine[i] + x[k], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the earlier state, which chains the blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void md5_init(Md5Context &ctx) {
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.bit_count = 0;
}

// Takes the message in pieces of any size; the digest does not depend on where it is cut.
void md5_update(Md5Context &ctx, const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The fill of the buffer is derived from the count, so it is read before the count grows:
    // after 70 bytes, 560 bits, it is 6.
    size_t used = (ctx.bit_count >> 3) & 63;
    ctx.bit_count += uint64_t(length) << 3;
    if (used) {
        // With 60 bytes held and 10 arriving, 4 complete the block and 6 remain for the code
        // below.
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(ctx.buffer + used, bytes, take);
        used += take;
        bytes += take;
        length -= take;
        if (used < 64)
            return;
        transform(ctx.state, ctx.buffer);
    }
    for (; length >= 64; bytes += 64, length -= 64)
        transform(ctx.state, bytes);
    if (length)
        std::memcpy(ctx.buffer, bytes, length);
}

// Ends the message and clears ctx, so md5_init must run before ctx is used again.
void md5_final(Md5Context &ctx, uint8_t digest[16]) {
    uint8_t length_bytes[8];
    // The length is saved first, because md5_update counts the padding too.
    for (int i = 0; i < 8; ++i)
        length_bytes[i] = uint8_t(ctx.bit_count >> (8 * i));
    static constexpr uint8_t kPadding[64] = {0x80};
    size_t used = (ctx.bit_count >> 3) & 63;
    // Pads to 56 bytes modulo 64, by at least one byte: 55 held takes 1, 56 held takes 64, the
    // whole of kPadding. The 8 length bytes then complete the last block.
    md5_update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
    md5_update(ctx, length_bytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = uint8_t(ctx.state[i] >> (8 * j));
    std::memset(&ctx, 0, sizeof ctx);
}

} // namespace cp
