/* Fuzz target: connection control list lines (acl_parse_line) and whole CORVANEP.ACL files
 * (acl_load, acl_lookup, acl_save).
 *
 * Security: the file is the administrator's, but any bytes must parse. Checks that a parsed
 * entry written back reads as the same range and flags, that writing is stable after one
 * round, and that a saved list reloads entry for entry.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/acl.h"
#include "fuzz/fuzz_support.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_acl_parse_line: %s\n", what);
        std::abort();
    }
}

bool same_range(const cp::AclEntry &a, const cp::AclEntry &b) {
    return a.flags == b.flags && a.from == b.from && a.to == b.to && a.ipv6 == b.ipv6 && a.from6 == b.from6 &&
           a.to6 == b.to6 && a.prefix6 == b.prefix6;
}

// One line as the loader hands it over: a C string.
void fuzz_line(const std::string &line) {
    cp::AclEntry first;
    if (!cp::acl_parse_line(line.c_str(), first))
        return;
    const std::string written = cp::acl_format_line(first);
    cp::AclEntry second;
    check(cp::acl_parse_line(written.c_str(), second), "a written entry does not parse");
    check(same_range(first, second), "a written entry reads back as another range");
    const std::string rewritten = cp::acl_format_line(second);
    cp::AclEntry third;
    check(cp::acl_parse_line(rewritten.c_str(), third), "a rewritten entry does not parse");
    check(cp::acl_format_line(third) == rewritten, "writing an entry is not stable");
}

void fuzz_file(std::string_view bytes) {
    cp::fuzz::InputScope scope;
    cp::fuzz::write_base_file("CORVANEP.ACL", bytes);
    cp::AclList list;
    check(cp::acl_load(list, "CORVANEP.ACL") == 1, "an existing file does not load");
    uint32_t flags = 0;
    for (uint32_t address : {0x0100007Fu, 0x00000000u, 0xFFFFFFFFu, 0x0101A8C0u})
        (void)cp::acl_lookup(list, address, &flags);
    for (const char *address : {"::", "::1", "2001:db8::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
        TcpAddress a{};
        if (tcp_string_to_address(address, &a) == 1)
            (void)cp::acl_lookup_address(list, a, &flags);
    }

    check(cp::acl_save(list, "CORVANEP.OUT") == 1, "the list cannot be saved");
    cp::AclList reloaded;
    check(cp::acl_load(reloaded, "CORVANEP.OUT") == 1, "the saved file does not load");
    const auto before = list.entries();
    const auto after = reloaded.entries();
    check(before->size() == after->size(), "the saved file reloads with another entry count");
    for (size_t i = 0; i < before->size(); ++i)
        check(same_range((*before)[i], (*after)[i]), "a saved entry reloads as another range");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    fuzz_line(std::string(input.substr(0, input.find('\0'))));
    fuzz_file(input);
    return 0;
}
