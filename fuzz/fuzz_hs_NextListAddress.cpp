/* Fuzz target: hs_NextListAddress walked over a whole address list, as the module walks the
 * recipients of a header.
 *
 * Input: the list up to the first NUL. Each item must fit the 1024-byte buffer (a whole item
 * without surrounding blanks); each call must advance until the empty item that ends the
 * list, and stay within the list.
 * Security: the list comes from a message header.
 */
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_services.h"

namespace {
constexpr const char *kTarget = "fuzz_hs_NextListAddress";
constexpr size_t kItemSize = 1024;
using cp::fuzz::check;
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host::mail_services_init(cp::fuzz::base_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    const std::string list(input.substr(0, input.find('\0')));
    const int length = static_cast<int>(list.size());
    bool ascii = true;
    for (char c : list)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;

    std::vector<char> item(kItemSize); // exactly the documented size
    int pos = 0;
    for (int calls = 0;; ++calls) {
        check(calls <= length + 1, kTarget, "the walk does not end");
        const int next = host::hs_NextListAddress(item.data(), list.c_str(), pos);
        check(std::memchr(item.data(), '\0', kItemSize) != nullptr, kTarget, "an item is not terminated");
        check(next >= 0 && next <= length, kTarget, "a position outside the list");
        if (item[0] == '\0')
            break;
        check(next > pos, kTarget, "an item without progress");
        // Items are trimmed before they are cut to the buffer: the start never holds a
        // blank. The end is checked when the item is whole: shorter than 1023 bytes in a
        // list of ASCII bytes (with others, a cut steps back over a UTF-8 sequence, so a cut
        // item may be shorter).
        const std::string got(item.data());
        check(!is_blank(got.front()), kTarget, "an item keeps leading blanks");
        if (ascii && got.size() < kItemSize - 1)
            check(!is_blank(got.back()), kTarget, "an item keeps trailing blanks");
        pos = next;
    }
    return 0;
}
