/* Fuzz target: the PROXY protocol header parser (versions 1 and 2) of the TCP library's
 * accept path.
 *
 * Input: the bytes a balancer (or anyone) sends first. Properties: a parse never asks for
 * fewer bytes than it has, nor more than the bounded header buffer; fed as the reader feeds
 * it (exactly the bytes asked for), it reaches the same verdict (unless the input ends first), length and address as a
 * parse of the whole input, and never asks for a byte past a header it then accepts; a
 * whole header's length is within the input; whatever is accepted starts with a signature.
 * Security: every byte is the peer's.
 */
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "suite/tcpip/proxy/tcpip_proxy_header.h"

namespace {

constexpr const char *kTarget = "fuzz_proxy_header";
using cp::fuzz::check;
using namespace tcpip::proxy;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxHeader + 64)
        size = kMaxHeader + 64;
    // A heap copy of exactly `size` bytes, so that a read past it is caught.
    std::vector<unsigned char> bytes(data, data + size);
    const unsigned char *p = bytes.empty() ? nullptr : bytes.data();
    static const unsigned char kNothing[1] = {0};

    const Result whole = parse(p ? p : kNothing, size);
    if (whole.status == Status::Done) {
        check(whole.length >= 15 && whole.length <= size && whole.length <= kMaxHeader, kTarget, "header length");
        check(looks_like_header(p, whole.length), kTarget, "accepted without a signature");
    }
    if (whole.status == Status::NeedMore)
        check(whole.need > size && whole.need <= kMaxHeader, kTarget, "need of the whole input");

    // As the accept path reads.
    size_t have = 0;
    Result r = parse(p ? p : kNothing, 0);
    while (r.status == Status::NeedMore) {
        check(r.need > have && r.need <= kMaxHeader, kTarget, "need not beyond what is held");
        if (r.need > size)
            break;
        // A fresh heap block of exactly the bytes asked for.
        std::vector<unsigned char> held(bytes.begin(), bytes.begin() + static_cast<long>(r.need));
        have = r.need;
        r = parse(held.data(), have);
    }
    // Run out of bytes while asking for a block, the reader has not seen all that the whole
    // parse saw (which may already have found a bad signature in it).
    const bool ran_out = r.status == Status::NeedMore;
    check(ran_out ? whole.status != Status::Done : r.status == whole.status, kTarget, "fed as asked, another verdict");
    if (r.status == Status::Done) {
        check(have == r.length, kTarget, "read past the header");
        check(r.length == whole.length && r.source == whole.source && r.address == whole.address &&
                  r.port == whole.port && r.version == whole.version,
              kTarget, "fed as asked, another header");
    }
    return 0;
}
