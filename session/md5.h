/* MD5 message digest (RFC 1321), the module's own, for the APOP digest.
 *
 * Init, add bytes any number of times, finish. No allocation; a context belongs to one thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp {

struct Md5Context {
    uint32_t state[4];
    uint64_t bit_count;   // bytes added so far, times 8 (modulo 2^64)
    uint8_t buffer[64];   // the partial block not yet transformed
};

void md5_init(Md5Context &ctx);
void md5_update(Md5Context &ctx, const void *data, size_t length);
// Writes the 16-byte digest; the context must be initialised again before reuse.
void md5_final(Md5Context &ctx, uint8_t digest[16]);

} // namespace cp
