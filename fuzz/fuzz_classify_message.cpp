/* Fuzz target: message files through classify_message, read_unfolded_header_line and
 * split_header_line, then write_vzflags and a second classification.
 *
 * Input: the whole message file (any bytes). The record's name must stay terminated, the
 * header readers must stay within a buffer of fuzzed size, and after write_vzflags put the
 * record into the header, every other header line and the body must be as they were and the
 * message must classify as the same record.
 * Security: message files come from whoever sent the mail.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_text_check.h"
#include "maildrop/classify.h"

namespace {

constexpr const char *kTarget = "fuzz_classify_message";
using cp::fuzz::check;

int classify(const std::string &path, cp::VzFlagsRecord &record) {
    FILE *file = std::fopen(path.c_str(), "rb");
    check(file != nullptr, kTarget, "cannot open the message");
    const int result = cp::classify_message(file, record);
    std::fclose(file);
    check(std::memchr(record.name, '\0', sizeof record.name) != nullptr, kTarget, "the name is not terminated");
    return result;
}

// Every header line into a heap block of exactly `size` bytes, split as the scan splits it.
void read_lines(const std::string &path, int size) {
    FILE *file = std::fopen(path.c_str(), "rb");
    check(file != nullptr, kTarget, "cannot open the message");
    std::vector<char> line(static_cast<size_t>(size));
    for (int lines = 0; lines < 100000; ++lines) {
        const int stored = cp::read_unfolded_header_line(file, line.data(), size);
        check(stored >= 0 && stored < size, kTarget, "a header line overfills its buffer");
        check(line[static_cast<size_t>(stored)] == '\0', kTarget, "a header line is not terminated");
        if (stored == 0)
            break;
        if (char *value = cp::split_header_line(line.data()))
            check(value > line.data() && value <= line.data() + stored, kTarget, "a value outside its line");
    }
    std::fclose(file);
}

std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool starts_nocase(const std::string &line, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return line.size() >= n && strncasecmp(line.data(), prefix, n) == 0;
}

// A message as write_vzflags must keep it: the header lines other than X-VZFLAGS: and
// X-VZ-PLACEHOLDER: lines (each with its line end), and the body after the blank line. A
// folded header's continuation lines belong to it: write_vzflags may overwrite a placeholder
// together with its continuations, so those of the two dropped names are dropped too.
struct Kept {
    std::vector<std::string> header;
    std::string body;
    bool ended = false;
    bool operator==(const Kept &) const = default;
};

Kept kept(const std::string &text) {
    Kept out;
    bool in_dropped = false; // the current header is one of the two dropped names
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line == "\n" || line == "\r\n") {
            out.ended = true;
            out.body = text.substr(start);
            break;
        }
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        if (!continuation)
            in_dropped = starts_nocase(line, "X-VZFLAGS:") || starts_nocase(line, "X-VZ-PLACEHOLDER:");
        if (!in_dropped)
            out.header.push_back(line);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    cp::fuzz::InputScope scope;
    const std::string path = cp::fuzz::base_path("00000001.CNM");
    cp::fuzz::write_base_file("00000001.CNM", cp::fuzz::as_text(data + 1, size - 1));

    read_lines(path, 1 + data[0]);

    cp::VzFlagsRecord first;
    const int classified = classify(path, first);
    cp::VzFlagsRecord again;
    check(classify(path, again) == classified && again.vz_flags == first.vz_flags, kTarget,
          "a message classifies differently the second time");
    if (!classified)
        return 0;

    const std::string before = file_text(path);
    if (cp::write_vzflags(path.c_str(), first) != 1) {
        check(file_text(path) == before, kTarget, "a failed write_vzflags changed the message");
        return 0; // a header without an end has no place for the line: the message stays
    }
    check(kept(file_text(path)) == kept(before), kTarget,
          "write_vzflags changed the message beyond its X-VZFLAGS: line");
    cp::VzFlagsRecord written;
    check(classify(path, written) == 1, kTarget, "the message is no longer classifiable after write_vzflags");
    if (written.vz_flags != first.vz_flags)
        std::fprintf(stderr, "classified %#x, after write_vzflags %#x\n", static_cast<unsigned>(first.vz_flags),
                     static_cast<unsigned>(written.vz_flags));
    check(written.vz_flags == first.vz_flags, kTarget, "the written X-VZFLAGS: line does not read back");
    return 0;
}
