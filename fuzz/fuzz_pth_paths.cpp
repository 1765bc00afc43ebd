/* Fuzz target: the utility library's path helpers (pth_make_path with "base:" prefixes,
 * pth_findname, pth_find_extension).
 *
 * Input: the output size byte, then the prefix and the name, each up to the next NUL. A cut
 * result must be a terminated prefix of the whole one; the name part must begin after the
 * last separator and the extension lie within it.
 * Security: names come from configuration values and clients' user names.
 */
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "platform/baselib.h"

namespace {

constexpr const char *kTarget = "fuzz_pth_paths";
using cp::fuzz::check;

void check_parts(const std::string &path) {
    const char *name = pth_findname(path.c_str());
    check(name >= path.c_str() && name <= path.c_str() + path.size(), kTarget, "the name part lies outside the path");
    check(std::strpbrk(name, "/\\") == nullptr, kTarget, "the name part holds a separator");
    check(name == path.c_str() || name[-1] == '/' || name[-1] == '\\', kTarget, "the name part does not follow a separator");
    const char *extension = pth_find_extension(path.c_str());
    if (extension)
        check(extension >= name && *extension == '.' && std::strchr(extension + 1, '.') == nullptr, kTarget,
              "the extension is not the last '.' of the name part");
    else
        check(std::strchr(name, '.') == nullptr, kTarget, "a name part with '.' has no extension");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    (void)cp::fuzz::base_dir(); // sets the base directory
    const size_t small = data[0];
    std::string_view input = cp::fuzz::as_text(data + 1, size - 1);
    const std::string prefix(cp::fuzz::take_until(input, '\0'));
    const std::string name(cp::fuzz::take_until(input, '\0'));

    const size_t ample = prefix.size() + name.size() + std::strlen(pth_get_base()) + 8;
    std::vector<char> whole(ample);
    check(pth_make_path(whole.data(), static_cast<int>(ample), prefix.c_str(), name.c_str()) == whole.data(), kTarget,
          "pth_make_path does not return its buffer");
    check(std::memchr(whole.data(), '\0', ample) != nullptr, kTarget, "the path is not terminated");
    const std::string full(whole.data());
    check(full.size() < ample - 1, kTarget, "the whole path filled an ample buffer");
    if (prefix.rfind("base:", 0) == 0)
        check(full.rfind(pth_get_base(), 0) == 0, kTarget, "a base: path does not begin with the base directory");
    check(full.find(name) != std::string::npos, kTarget, "the path does not hold the name");

    std::vector<char> cut(small); // exactly the fuzzed size; none for 0
    (void)pth_make_path(small ? cut.data() : nullptr, static_cast<int>(small), prefix.c_str(), name.c_str());
    if (small) {
        check(std::memchr(cut.data(), '\0', small) != nullptr, kTarget, "a cut path is not terminated");
        check(full.compare(0, std::strlen(cut.data()), cut.data()) == 0, kTarget, "a cut path is not a prefix");
    }

    check_parts(full);
    check_parts(name);
    return 0;
}
