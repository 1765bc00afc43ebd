/* Fuzz target: the keyed configuration interface (config_set, config_get, config_describe,
 * config_command) driven by a short script of calls with fuzzed names, sizes, transfer kinds
 * and data, as the host's control interface would pass them on.
 *
 * Input: up to eight calls, each "<op byte><size byte>name\0data\0". The op byte picks the
 * call (bits 0-1) and the transfer kind (bits 2-3); the size byte gives the size word's low
 * half (0xFF: the data with its terminator, else the byte as a signed number).
 * Security: the module must read data only within the size it is given (the whole text up to
 * its terminator only when no size is given) and write answers only within the buffer.
 * File names in the data lose '/' and '\', so that every file the calls name lies in the
 * process's private base directory (the working directory during the calls).
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_keyed.h"
#include "config/settings.h"
#include "fuzz/fuzz_support.h"
#include "module/threads.h"
#include "platform/object_types.h"

namespace {

constexpr int kMaxCalls = 8;
constexpr uint32_t kKinds[4] = {CV_TRANSFER_TEXT, 0, CV_TRANSFER_FILE, 4};

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_config_set: %s\n", what);
        std::abort();
    }
}

uint64_t size_word(int32_t size, uint32_t kind) {
    return (static_cast<uint64_t>(kind) << 32) | static_cast<uint32_t>(size);
}

// Keeps every name the calls may open inside the private base directory.
std::string confined(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c == '/' || c == '\\')
            c = '_';
    return out;
}

void call_set(const std::string &name, const std::string &text, int32_t size, bool whole, uint32_t kind) {
    // The data as the host holds it: exactly `size` bytes when a size is given (no terminator
    // guaranteed), else the text with its terminator.
    std::vector<char> data;
    if (whole) {
        data.assign(text.begin(), text.end());
        data.push_back('\0');
        size = static_cast<int32_t>(data.size());
    } else if (size > 0) {
        data.assign(static_cast<size_t>(size), '\0');
        std::memcpy(data.data(), text.data(), std::min(text.size(), data.size()));
    } else {
        data.assign(text.begin(), text.end());
        data.push_back('\0');
    }
    const int result = cp::config_set(0, 0, 0, name.c_str(), 0, data.data(), size_word(size, kind));
    check(result == cp::CONFIG_DONE || result == cp::CONFIG_FILE_TRANSFERRED || result == cp::CONFIG_BAD_SIZE ||
              result == cp::CONFIG_UNKNOWN_NAME || result == cp::CONFIG_COPY_FAILED ||
              result == cp::CONFIG_NOT_AVAILABLE || result == cp::CONFIG_OUT_OF_RANGE,
          "config_set answered an undocumented result");
    check(cp::stack_setting_valid(cp::settings().stack), "config_set took a stack the threads cannot run with");
}

void call_get(const std::string &name, int32_t size, bool whole, uint32_t kind) {
    // A heap buffer of exactly the stated size, so ASan sees any write beyond it.
    const int32_t capacity = whole ? 256 : size;
    std::vector<char> buffer(static_cast<size_t>(std::max(capacity, 1)), '\x55');
    const int result = cp::config_get(0, 0, 0, name.c_str(), 0, buffer.data(), size_word(capacity, kind));
    check(result == cp::CONFIG_DONE || result == cp::CONFIG_BAD_SIZE || result == cp::CONFIG_UNKNOWN_NAME ||
              result == cp::CONFIG_NO_FILE || result == cp::CONFIG_BUFFER_TOO_SMALL ||
              result == cp::CONFIG_COPY_FAILED || result == cp::CONFIG_NOT_AVAILABLE,
          "config_get answered an undocumented result");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::InputScope scope;
    cp::fuzz::WorkingDirectory here;
    std::string_view input = cp::fuzz::as_text(data, size);
    for (int calls = 0; calls < kMaxCalls && input.size() >= 2; ++calls) {
        const uint8_t op = static_cast<uint8_t>(input[0]);
        const uint8_t size_byte = static_cast<uint8_t>(input[1]);
        input.remove_prefix(2);
        const std::string name(cp::fuzz::take_until(input, '\0'));
        const std::string text = confined(cp::fuzz::take_until(input, '\0'));
        const bool whole = size_byte == 0xFF;
        const int32_t stated = static_cast<int8_t>(size_byte);
        const uint32_t kind = kKinds[(op >> 2) & 3];
        switch (op & 3) {
        case 0: call_set(name, text, stated, whole, kind); break;
        case 1: call_get(name, stated, whole, kind); break;
        case 2: {
            std::vector<unsigned char> answer(280, 0xAA);
            check(cp::config_describe(0, 0, 0, name.c_str(), 0, answer.data()) == cp::CONFIG_UNKNOWN_NAME,
                  "config_describe described a name");
            check(std::all_of(answer.begin(), answer.end(), [](unsigned char c) { return c == 0; }),
                  "config_describe left the answer uncleared");
            break;
        }
        default: {
            const int result = cp::config_command(0, 0, 0, name.c_str(), 0, 0, 0, 0, 0, 0);
            check(result == cp::CONFIG_DONE || result == cp::CONFIG_UNKNOWN_COMMAND,
                  "config_command answered an undocumented result");
            break;
        }
        }
    }
    return 0;
}
