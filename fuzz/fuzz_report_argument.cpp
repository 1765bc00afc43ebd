/* Fuzz target: report_argument, the cleaning of a text argument of the module's reports
 * (a client's user name...), over text_char's reading of characters.
 *
 * Input: any bytes, the argument (NULs included, as a length-bounded view).
 * Security: the result must hold no control character but tab and a final line feed, never be
 * longer than the input, and keep every other character as it was.
 */
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "module/log_format.h"
#include "platform/baselib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input = cp::fuzz::as_text(data, size);
    const std::string clean = cp::report_argument(input);
    cp::fuzz::check(clean.size() <= input.size(), "fuzz_report_argument", "the text grew");
    // Walk both: each input character is kept, becomes one '?' or (CR, 0x01, BEL) vanishes.
    size_t in = 0, out = 0;
    while (in < input.size()) {
        int control = 0;
        const int n = text_char(input.data() + in, input.size() - in, &control);
        cp::fuzz::check(n >= 1 && n <= 4 && static_cast<size_t>(n) <= input.size() - in, "fuzz_report_argument",
                        "a character's length is out of range");
        const std::string_view ch = input.substr(in, static_cast<size_t>(n));
        const char c = ch[0];
        const bool final_line_feed = c == '\n' && in + 1 == input.size();
        if (!control || c == '\t' || final_line_feed) {
            cp::fuzz::check(clean.compare(out, ch.size(), ch) == 0, "fuzz_report_argument", "a character changed");
            out += ch.size();
        } else if (c != '\r' && c != 0x01 && c != '\a') {
            cp::fuzz::check(out < clean.size() && clean[out] == '?', "fuzz_report_argument", "a control survived");
            out += 1;
        }
        in += static_cast<size_t>(n);
    }
    cp::fuzz::check(out == clean.size(), "fuzz_report_argument", "the result holds more than the input's characters");
    return 0;
}
