/* Shared pieces of the fuzz targets: a private base directory per process, input files
 * written into it, a fresh fake host per input, and splitting an input into parts.
 *
 * Every helper takes the fuzzer's bytes as they are (NULs included); nothing here reads past
 * the input it is given.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/fake_host.h"

namespace cp::fuzz {

// The process's base directory: created on first use under $CORVANE_FUZZ_TMP, else /dev/shm
// when writable, else /tmp; set as "base:", removed at exit. Stable for the life of the
// process.
const std::string &base_dir();

// base_dir() + "/" + name.
std::string base_path(const std::string &name);

// Writes `bytes` as the whole file `name` in the base directory; aborts when it cannot, so a
// full disk never passes for a clean run.
void write_base_file(const std::string &name, std::string_view bytes);

// Makes the base directory the working directory while it lives, so that relative names a
// target hands to the module land there. A crash meanwhile writes libFuzzer's artifact
// relative to it: give -artifact_prefix as an absolute path (the scripts do).
class WorkingDirectory {
  public:
    WorkingDirectory();
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

  private:
    int previous_;
};

// Removes `name` from the base directory when present.
void remove_base_file(const std::string &name);

// The fuzzer's input as text.
inline std::string_view as_text(const uint8_t *data, size_t size) {
    return {reinterpret_cast<const char *>(data), size};
}

// Splits `input` at the first `separator`: the part before it is returned and removed from
// `input` (with the separator); without one, the whole input is returned and `input` emptied.
std::string_view take_until(std::string_view &input, char separator);

// Default settings and a fresh fake host for one input (its recorded calls start empty, its
// scratch directory is the base directory);
// the settings are reset again when it goes.
class InputScope {
  public:
    InputScope();
    ~InputScope();
    InputScope(const InputScope &) = delete;
    InputScope &operator=(const InputScope &) = delete;
    cp::test::FakeHost &host() { return *host_; }

  private:
    std::unique_ptr<cp::test::FakeHost> host_;
};

} // namespace cp::fuzz
