/* Fuzz target: the login selectors of USER ("name(UNREAD, FROM=..., SINCE=...)"), through
 * parse_login_selectors with the host's real date helpers.
 *
 * Input: the USER argument up to the first NUL, in a writable heap block of exactly its
 * length. The name and every selector field must stay terminated within its field, the name
 * must hold no '(' and no trailing blank, and only the selector bits may be set.
 * Security: the argument is the client's.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_services.h"
#include "module/module_state.h"
#include "session/selectors.h"
#include "record/session.h"

namespace {

constexpr const char *kTarget = "fuzz_parse_login_selectors";
constexpr uint32_t kSelectorBits = cp::SEL_UNREAD | cp::SEL_NEW | cp::SEL_URGENT | cp::SEL_FROM | cp::SEL_OMIT |
                                   cp::SEL_SHOW | cp::SEL_SUBJECT | cp::SEL_SINCE_DATE | cp::SEL_SINCE_NUMBER;
using cp::fuzz::check;

template <size_t N> void check_field(const char (&field)[N], const char *what) {
    check(std::memchr(field, '\0', N) != nullptr, kTarget, what);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host::mail_services_init(cp::fuzz::base_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::InputScope scope;
    scope.host().table.ParseDateText = host::hs_ParseDateText;
    scope.host().table.AdjustDate = host::hs_AdjustDate;
    cp::module().host = scope.host().table;

    const std::string_view input = cp::fuzz::as_text(data, size);
    const std::string_view text = input.substr(0, input.find('\0'));
    std::vector<char> argument(text.begin(), text.end());
    argument.push_back('\0');

    cp::PopSession *s = cp::session_create();
    check(s != nullptr, kTarget, "no session record");
    check(cp::parse_login_selectors(*s, argument.data()) == 1, kTarget, "parse_login_selectors did not answer 1");

    check_field(s->event_block.username, "the user name is not terminated");
    check_field(s->from_selector, "the FROM selector is not terminated");
    check_field(s->omit_selector, "the OMIT selector is not terminated");
    check_field(s->show_selector, "the SHOW selector is not terminated");
    check_field(s->subject_selector, "the SUBJECT selector is not terminated");
    const std::string name(s->event_block.username);
    check(name.size() <= 255, kTarget, "the user name is longer than 255 characters");
    check(name.find('(') == std::string::npos, kTarget, "the user name holds the selector list");
    if (text.find('(') != std::string_view::npos && !name.empty() && name.size() < 255)
        check(!std::isspace(static_cast<unsigned char>(name.back())), kTarget, "the user name keeps a trailing blank");
    check((s->selector_flags() & ~kSelectorBits) == 0, kTarget, "a bit that is no selector was set");
    if (s->selector_flags() & cp::SEL_SINCE_DATE) {
        const HostDate &d = s->since_date;
        check(d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && d.hour <= 23 && d.minute <= 59 &&
                  d.zone == 0,
              kTarget, "a SINCE date that is not a universal date");
    }
    cp::session_release(s);
    return 0;
}
