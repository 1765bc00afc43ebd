// The web console's request parsing: form bodies and Cookie headers, which arrive before any
// login. The first byte picks the parser; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] & 1) {
        for (const auto &[name, value] : host::parse_form(text, 400))
            if (name.size() > text.size() || value.size() > text.size())
                __builtin_trap(); // decoding never grows a field
    } else {
        std::string value = host::cookie_value(text, "corvane_console");
        if (value.size() > text.size())
            __builtin_trap();
    }
    return 0;
}
