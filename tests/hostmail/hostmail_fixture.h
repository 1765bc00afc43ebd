/* Shared fixture of the host mail service tests: a fresh base directory per test, with the
 * mail layout made and the services pointed at it, and small file helpers.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail_services.h"

namespace hostmail_test {

namespace fs = std::filesystem;

class MailBase : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hostmail_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        host::mail_services_init(base.c_str());
        host::mail_set_local_domains({});
        std::string error;
        ASSERT_TRUE(host::mail_layout_init(base, error)) << error;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    void add_user(const std::string &name, const std::string &password, bool apop = false) {
        std::string error;
        ASSERT_TRUE(host::users_add(name, password, apop, error)) << name << ": " << error;
    }

    static std::string read_file(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Names in a directory, sorted, optionally only those ending in `suffix`.
    static std::vector<std::string> names_in(const fs::path &dir, const std::string &suffix = "") {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto &e : fs::directory_iterator(dir, ec)) {
            std::string n = e.path().filename().string();
            if (suffix.empty() || (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0))
                out.push_back(n);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path maildrop(const std::string &stored_name) const { return fs::path(base) / "MAIL" / stored_name; }

    std::string base;
};

} // namespace hostmail_test
