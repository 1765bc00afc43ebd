/* Fuzz target: hs_DecodeHeaderWords, RFC 2047 encoded-words of a header value decoded
 * (through GMime), cut to the caller's buffer and also decoded in place.
 *
 * Security: the header value comes from whoever sent the mail.
 */
#include "fuzz/fuzz_header_copy.h"
#include "fuzz/fuzz_support.h"
#include "mail_services.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host::mail_services_init(cp::fuzz::base_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::check_header_copy(
        "fuzz_hs_DecodeHeaderWords",
        [](char *out, const char *in, int out_size) { return host::hs_DecodeHeaderWords(out, out_size, in, 0); }, data,
        size);
    return 0;
}
