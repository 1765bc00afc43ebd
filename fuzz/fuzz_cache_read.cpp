/* Fuzz target: the maildrop cache CORVANEP.CAC (cache_read, cache_lookup, cache_write).
 *
 * Input: the whole cache file. Every entry read must name a file of the maildrop only and
 * keep its names terminated; each entry must be found again by name and size; and the list
 * written anew must read back entry for entry.
 * Security: the cache lies in the maildrop and is read as untrusted text.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"
#include "maildrop/message_entry.h"

namespace {

constexpr const char *kTarget = "fuzz_cache_read";
using cp::fuzz::check;

template <size_t N> bool terminated(const char (&field)[N]) { return std::memchr(field, '\0', N) != nullptr; }

const cp::MessageEntry &entry(const BaseList &list, int i) {
    return *static_cast<const cp::MessageEntry *>(list_item(&list, i));
}

// The writer has room for 19 characters quoted at four bytes each: every name reads back whole.
bool same_name(const char *written, const char *read) { return std::strcmp(written, read) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::InputScope scope;
    const std::string drop = cp::fuzz::base_path("MAIL");
    const std::string copy = cp::fuzz::base_path("COPY");
    std::filesystem::create_directories(drop);
    std::filesystem::create_directories(copy);
    cp::fuzz::write_base_file("MAIL/CORVANEP.CAC", cp::fuzz::as_text(data, size));

    BaseList cache{};
    const int read = cp::cache_read(drop.c_str(), cache);
    for (int i = 0; i < list_count(&cache); ++i) {
        const cp::MessageEntry &e = entry(cache, i);
        check(terminated(e.file_name) && terminated(e.parent_name), kTarget, "a name is not terminated");
        check(cp::maildrop_detail::maildrop_file_name(e.file_name), kTarget, "a name that leaves the maildrop");
        check(!e.parent_name[0] || cp::maildrop_detail::maildrop_file_name(e.parent_name), kTarget,
              "a parent name that leaves the maildrop");
        BaseList found{};
        setup_list(&found, sizeof(cp::MessageEntry), 1);
        check(cp::cache_lookup(e.file_name, e.size, cache, found, 1) == 1 || (e.flags & cp::MSG_ATTACHED_FILE), kTarget,
              "an entry of the cache is not found by its name and size");
        del_list(&found);
    }

    if (read == 1) {
        check(cp::cache_write(copy.c_str(), cache) == 1, kTarget, "the cache cannot be written");
        BaseList back{};
        const int reread = cp::cache_read(copy.c_str(), back);
        check(reread == 1 || list_count(&cache) == 0, kTarget, "a written cache does not read");
        int j = 0;
        for (int i = 0; i < list_count(&cache); ++i) {
            const cp::MessageEntry &e = entry(cache, i);
            if (e.flags & cp::MSG_DELETED)
                continue; // deleted entries are not written
            check(j < list_count(&back), kTarget, "a written entry is missing");
            const cp::MessageEntry &b = entry(back, j++);
            check(same_name(e.file_name, b.file_name) && same_name(e.parent_name, b.parent_name), kTarget,
                  "a written name reads back as another");
            check(b.size == e.size && b.uid_key == e.uid_key && b.flags == (e.flags & 0xFFFF) &&
                      b.vz_flags == e.vz_flags && b.date_key == e.date_key,
                  kTarget, "a written entry reads back with other values");
        }
        check(j == list_count(&back), kTarget, "the written cache holds more entries");
        del_list(&back);
    }
    del_list(&cache);
    std::filesystem::remove(copy + "/CORVANEP.CAC");
    return 0;
}
