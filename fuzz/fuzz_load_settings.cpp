/* Fuzz target: CORVANE.INI as load_settings reads it (GENERAL and CorvaneP sections), in a
 * private base directory with the fake host.
 *
 * Security: the file is the administrator's, but any bytes must load without reading past a
 * line or a field. A file with a GENERAL section always loads.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "config/settings.h"
#include "config/settings_load.h"
#include "fuzz/fuzz_support.h"
#include "module/threads.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_load_settings: %s\n", what);
        std::abort();
    }
}

void check_text(const char *text) {
    if (text)
        (void)std::strlen(text); // readable up to its terminator (ASan checks the reach)
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The loader reports fatal errors on standard output; keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cp::fuzz::InputScope scope;
    const std::string_view input = cp::fuzz::as_text(data, size);
    cp::fuzz::write_base_file("CORVANE.INI", input);
    const int loaded = cp::load_settings();

    // find_section reads the same lines: a GENERAL header it finds means a loaded file.
    FILE *file = std::fopen(cp::fuzz::base_path("CORVANE.INI").c_str(), "r");
    check(file != nullptr, "cannot reopen CORVANE.INI");
    const int general = cp::find_section(file, "GENERAL");
    std::fclose(file);
    // With the sections read, a Stack outside its range is the one other fatal error.
    const bool stack_ok = cp::stack_setting_valid(cp::settings().stack);
    check(loaded == (general && stack_ok), "load_settings and find_section disagree on the GENERAL section");

    const cp::ServerSettings &s = cp::settings();
    for (const char *text : std::initializer_list<const char *>{s.myname, s.scratch, s.logfile, s.interface_addr,
                                                                 s.popalias_file, s.ssl_certfile, s.ssld_interface})
        check_text(text);
    check(std::strlen(cp::settings_host_name()) > 0, "the host name is empty");
    return 0;
}
