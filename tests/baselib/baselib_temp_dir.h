// A temporary directory for one test, removed with its files at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace baselib_test {

struct TempDir {
    std::string path;
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "baselib-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

} // namespace baselib_test
