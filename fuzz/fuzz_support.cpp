// Shared pieces of the fuzz targets: the private base directory, input files and the
// per-input fake host.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "config/settings.h"
#include "module/module_state.h"
#include "platform/baselib.h"
#include "platform/tcpip.h"

namespace cp::fuzz {

const std::string &base_dir() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string &dir = *new std::string([] {
        // A memory file system when there is one: the parsers' files are rewritten (and
        // synced) for every input.
        const char *parent = std::getenv("CORVANE_FUZZ_TMP");
        if (!parent || !*parent)
            parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string made_pattern = std::string(parent) + "/cp_fuzz_XXXXXX";
        char *pattern = made_pattern.data();
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::string made = pattern;
        pth_set_base(made.c_str());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(base_dir(), ignored);
        });
        return made;
    }());
    return dir;
}

std::string base_path(const std::string &name) { return base_dir() + "/" + name; }

void write_base_file(const std::string &name, std::string_view bytes) {
    std::ofstream out(base_path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", base_path(name).c_str());
        std::abort();
    }
}

WorkingDirectory::WorkingDirectory() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0 || chdir(base_dir().c_str()) != 0) {
        std::perror("fuzz: entering the base directory");
        std::abort();
    }
}

WorkingDirectory::~WorkingDirectory() {
    if (fchdir(previous_) != 0) {
        std::perror("fuzz: leaving the base directory");
        std::abort();
    }
    close(previous_);
}

void remove_base_file(const std::string &name) {
    std::error_code ignored;
    std::filesystem::remove(base_path(name), ignored);
}

std::string_view take_until(std::string_view &input, char separator) {
    size_t at = input.find(separator);
    std::string_view part = input.substr(0, at);
    input = at == std::string_view::npos ? std::string_view() : input.substr(at + 1);
    return part;
}

InputScope::InputScope() {
    (void)base_dir();
    settings_reset();
    host_ = std::make_unique<cp::test::FakeHost>();
    host_->scratch_dir = base_dir();
    if (!module().tcp)
        module().tcp = tcp_startup_ex(0, 30, "fuzz");
    // No session-log directory, mode 0: what a fresh TCP library holds.
    (void)tcp_set_global_logging(module().tcp, "", "CP", 0);
}

InputScope::~InputScope() {
    host_.reset();
    settings_reset();
}

} // namespace cp::fuzz
