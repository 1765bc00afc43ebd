/* Fuzz target: the host's CORVANE.INI reader and section replacement (ini_section_values,
 * ini_with_section, ini_replace_section).
 *
 * Input: a section name, NUL, a new section body, NUL, the INI text (any bytes). Any values
 * read must stay within their lines. For a plain section name the file replacement must
 * write exactly the text ini_with_section gives; when the body holds no '[', replacing the
 * section twice must give the lines of replacing it once, and the values read from the result
 * for the section must be those of the body alone.
 * Security: the file is the administrator's; the module's body text comes from settings.
 */
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "host_ini.h"

namespace {

constexpr const char *kTarget = "fuzz_host_ini";
using cp::fuzz::check;

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The lines of a text with every line end as LF: the style of a line end the replacement
// adds follows the file's first line, which a second replacement may read otherwise.
std::string lf_lines(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > 40)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input = cp::fuzz::as_text(data, size);
    const std::string section(cp::fuzz::take_until(input, '\0'));
    const std::string body(cp::fuzz::take_until(input, '\0'));
    const std::string ini(input);

    const std::string ini_path = cp::fuzz::base_path("CORVANE.INI");
    cp::fuzz::write_base_file("CORVANE.INI", ini);
    for (const auto &[key, value] : host::ini_section_values(ini_path, section))
        check(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos, kTarget,
              "a value runs over its line");
    const std::string once = host::ini_with_section(ini, section, body);
    if (!plain_name(section))
        return 0; // any name is taken without harm; the properties below need one a header can hold

    // A body holding section headers changes the file's sections (a second replacement then
    // removes the repeats it brought): the idempotence holds for bodies without them.
    const bool plain_body = body.find('[') == std::string::npos && body.find('\0') == std::string::npos;
    if (plain_body)
        check(lf_lines(host::ini_with_section(once, section, body)) == lf_lines(once), kTarget,
              "a second replacement changed the lines");
    const std::string body_path = cp::fuzz::base_path("BODY.TXT");
    cp::fuzz::write_base_file("BODY.TXT", body);
    std::string error;
    check(host::ini_replace_section(ini_path, section, body_path, error), kTarget, "the replacement failed");
    check(file_text(ini_path) == once, kTarget, "the file replacement wrote another text");
    if (plain_body) {
        cp::fuzz::write_base_file("ALONE.INI", "[" + section + "]\n" + body);
        check(host::ini_section_values(ini_path, section) ==
                  host::ini_section_values(cp::fuzz::base_path("ALONE.INI"), section),
              kTarget, "the replaced section reads other values than its body");
    }
    return 0;
}
