/* `corvane serve`: the server in the foreground (host_serve.cpp). */
#pragma once

#include <string>

namespace host {

// `corvane serve [--module PATH]`. Returns only on a start-up failure.
[[nodiscard]] int run_serve(const std::string &base, const std::string &module_path);

} // namespace host
