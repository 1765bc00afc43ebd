/* Fuzz target: X-VZFLAGS: values (parse_vzflags_value). The record's name must stay
 * terminated within its 15 bytes, and a record written back in the header's form ("%ld %u
 * %ld %.14s", as write_vzflags writes it) must read back as the same record.
 *
 * Input: the value up to the first NUL.
 * Security: the value comes from a message header.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "maildrop/classify.h"

namespace {

constexpr const char *kTarget = "fuzz_parse_vzflags_value";
using cp::fuzz::check;

bool same(const cp::VzFlagsRecord &a, const cp::VzFlagsRecord &b) {
    return a.vz_flags == b.vz_flags && a.value2 == b.value2 && a.value3 == b.value3 &&
           std::strcmp(a.name, b.name) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    const std::string value(input.substr(0, input.find('\0')));

    cp::VzFlagsRecord record;
    cp::parse_vzflags_value(value.c_str(), record);
    check(std::memchr(record.name, '\0', sizeof record.name) != nullptr, kTarget, "the name is not terminated");
    check((record.value3 & 0xFF) == 0, kTarget, "the third number keeps its low byte");

    char written[96];
    std::snprintf(written, sizeof written, "%ld %u %ld %.14s", static_cast<long>(record.vz_flags),
                  static_cast<unsigned>(record.value2), static_cast<long>(record.value3), record.name);
    cp::VzFlagsRecord back;
    cp::parse_vzflags_value(written, back);
    if (!same(record, back))
        std::fprintf(stderr, "value [%s] written [%s] name [%s] back [%s]\n", value.c_str(), written, record.name,
                     back.name);
    check(same(record, back), kTarget, "a written record reads back as another");
    return 0;
}
