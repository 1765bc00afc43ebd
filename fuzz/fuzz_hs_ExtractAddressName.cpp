/* Fuzz target: hs_ExtractAddressName, the host's display name (or address) of the first mailbox of a header
 * value (through GMime), cut to the caller's buffer and also written in place.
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
    cp::fuzz::check_header_copy("fuzz_hs_ExtractAddressName", host::hs_ExtractAddressName, data, size);
    return 0;
}
