/* Fuzz target: `corvane deliver`'s input conversion (deliver_message from a stream): the
 * message as an MTA hands it over, with any line ends, stored as a .CNM file.
 *
 * Input: the message (any bytes). An empty message must be refused and leave nothing; any
 * other must be stored under one new upper-case 8.3 name with exactly the input's bytes,
 * each CR LF, lone LF and lone CR turned into CR LF and a last line without an end
 * completed; no temporary file may stay behind.
 * Security: the message comes from whoever sent the mail.
 */
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "mail_services.h"

namespace {

constexpr const char *kTarget = "fuzz_deliver_input";
using cp::fuzz::check;

std::string crlf(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' || in[i] == '\n') {
            out += "\r\n";
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else {
            out += in[i];
        }
    }
    if (!out.empty() && out.back() != '\n')
        out += "\r\n";
    return out;
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool message_name(const std::string &name) {
    if (name.size() != 12 || name.substr(8) != ".CNM")
        return false;
    for (size_t i = 0; i < 8; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && !std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

std::string drop() { return cp::fuzz::base_dir() + "/MAIL/fuzz"; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    host::mail_services_init(cp::fuzz::base_dir().c_str());
    cp::fuzz::write_base_file("CORVANE.USR", "fuzz:crypt:*\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(cp::fuzz::as_text(data, size));
    FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "rb");
    if (input.empty())
        in = std::fopen("/dev/null", "rb");
    check(in != nullptr, kTarget, "no input stream");
    std::string stored, error;
    const bool ok = host::deliver_message("fuzz", in, stored, error);
    std::fclose(in);

    std::vector<std::string> names;
    for (const std::string &name : entries(drop()))
        if (name != "CORVANE.SEQ" && name != "CORVANE.LCK")
            names.push_back(name);
    if (input.empty()) {
        check(!ok && names.empty(), kTarget, "an empty message was stored");
        return 0;
    }
    check(ok, kTarget, "a message was refused");
    check(names.size() == 1 && names[0] == stored && message_name(stored), kTarget,
          "the message is not one new 8.3 .CNM file (or a temporary file stayed)");
    const std::string path = drop() + "/" + stored;
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    check(text.str() == crlf(input), kTarget, "the stored text is not the input with CR LF line ends");
    unlink(path.c_str());
    return 0;
}
