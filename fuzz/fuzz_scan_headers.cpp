/* Fuzz target: the maildrop scan's header rules (maildrop_scan) on a fuzzed .CNM message,
 * with login selectors and the host's real header helpers; then the same maildrop scanned
 * warm, through the cache written after the first scan.
 *
 * Input: a selector byte (bits: UNREAD, NEW, URGENT, FROM, OMIT, SHOW, SUBJECT, and the
 * profile's show-read flag), the selector pattern up to the first LF (used for FROM, OMIT,
 * SHOW and SUBJECT alike), then the message file. The maildrop also holds a plain message
 * and a file ATTACH.TXT that an X-FILE: line may name.
 * Every listed name must stay inside the maildrop and name a file there; the warm scan must
 * list the same messages with the same values as the cold one.
 * Security: message files come from whoever sent the mail.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_services.h"
#include "maildrop/maildrop.h"
#include "maildrop/maildrop_internal.h"
#include "maildrop/message_entry.h"
#include "module/module_state.h"
#include "config/settings.h"
#include "record/session.h"

namespace {

constexpr const char *kTarget = "fuzz_scan_headers";
constexpr uint32_t kSelectors[7] = {cp::SEL_UNREAD, cp::SEL_NEW,  cp::SEL_URGENT, cp::SEL_FROM,
                                    cp::SEL_OMIT,   cp::SEL_SHOW, cp::SEL_SUBJECT};
using cp::fuzz::check;

const cp::MessageEntry &entry(const BaseList &list, int i) {
    return *static_cast<const cp::MessageEntry *>(list_item(&list, i));
}

cp::PopSession *scan(const std::string &drop, uint8_t bits, const std::string &pattern) {
    cp::PopSession *s = cp::session_create();
    check(s != nullptr, kTarget, "no session record");
    std::snprintf(s->event_block.username, sizeof s->event_block.username, "fuzz");
    std::snprintf(s->mail_directory(), sizeof s->event_block.mail_directory, "%s", drop.c_str());
    for (int i = 0; i < 7; ++i)
        if (bits & (1u << i))
            s->selector_flags() |= kSelectors[i];
    s->profile_flags() = (bits & 0x80) ? cp::PROFILE_SHOW_READ : 0;
    for (char *field : {s->from_selector, s->omit_selector, s->show_selector, s->subject_selector})
        std::snprintf(field, 128, "%.127s", pattern.c_str());
    check(cp::maildrop_scan(*s) == 1, kTarget, "the scan failed");

    const int all = list_count(&s->all_messages);
    check(s->messages != nullptr && list_count(s->messages) == s->message_count(), kTarget,
          "the visible count differs from the visible list");
    check(s->message_count() <= all && s->message_bytes() >= 0, kTarget, "impossible totals");
    for (int i = 0; i < all; ++i) {
        const cp::MessageEntry &e = entry(s->all_messages, i);
        check(std::memchr(e.file_name, '\0', sizeof e.file_name) && std::memchr(e.parent_name, '\0', sizeof e.parent_name),
              kTarget, "a name is not terminated");
        check(cp::maildrop_detail::safe_maildrop_name(e.file_name), kTarget, "a listed name leaves the maildrop");
        check(std::filesystem::is_regular_file(drop + "/" + e.file_name), kTarget,
              "a listed name is no file of the maildrop");
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host::mail_services_init(cp::fuzz::base_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    cp::fuzz::InputScope scope;
    HostInterface &table = scope.host().table;
    table.ExtractAddress = host::hs_ExtractAddress;
    table.ExtractAddressName = host::hs_ExtractAddressName;
    table.DecodeHeaderWords = host::hs_DecodeHeaderWords;
    table.ParseDateText = host::hs_ParseDateText;
    table.AdjustDate = host::hs_AdjustDate;
    table.MakeDateHeader = host::hs_MakeDateHeader;
    cp::module().host = table;

    const uint8_t bits = data[0];
    std::string_view input = cp::fuzz::as_text(data + 1, size - 1);
    const std::string pattern(cp::fuzz::take_until(input, '\n'));

    const std::string drop = cp::fuzz::base_path("MAIL");
    std::error_code ignored;
    std::filesystem::remove_all(drop, ignored);
    std::filesystem::create_directories(drop);
    cp::fuzz::write_base_file("MAIL/00000001.CNM", input);
    cp::fuzz::write_base_file("MAIL/00000002.CNM", "From: a@example.org\r\nSubject: plain\r\n\r\nbody\r\n");
    cp::fuzz::write_base_file("MAIL/ATTACH.TXT", "attached text\r\n");

    cp::PopSession *cold = scan(drop, bits, pattern);
    check(cp::cache_write(drop.c_str(), cold->all_messages) == 1, kTarget, "the cache cannot be written");
    cp::PopSession *warm = scan(drop, bits, pattern);

    check(list_count(&warm->all_messages) == list_count(&cold->all_messages), kTarget,
          "the warm scan lists another number of messages");
    for (int i = 0; i < list_count(&cold->all_messages); ++i) {
        const cp::MessageEntry &c = entry(cold->all_messages, i), &w = entry(warm->all_messages, i);
        check(std::strcmp(c.file_name, w.file_name) == 0 && std::strcmp(c.parent_name, w.parent_name) == 0, kTarget,
              "the warm scan lists another name");
        check(c.size == w.size && c.uid_key == w.uid_key && c.vz_flags == w.vz_flags && c.date_key == w.date_key &&
                  (c.flags & 0xFFFF) == (w.flags & 0xFFFF),
              kTarget, "the warm scan lists other values");
    }
    cp::session_release(cold);
    cp::session_release(warm);
    return 0;
}
