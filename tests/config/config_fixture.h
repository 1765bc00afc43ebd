// A fixture for the configuration tests: a fresh base directory, default settings and the
// fake host installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/settings.h"
#include "module/module_state.h"
#include "platform/baselib.h"
#include "platform/tcpip.h"
#include "tests/support/fake_host.h"

namespace cp::test {

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/cp_config_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        pth_set_base(base_.c_str());
        settings_reset();
        host_ = std::make_unique<FakeHost>();
        if (!module().tcp)
            module().tcp = tcp_startup_ex(0, 30, "config tests");
        // No session-log directory, mode 0: what a fresh TCP library holds.
        (void)tcp_set_global_logging(module().tcp, "", "CP", 0);
    }
    void TearDown() override {
        host_.reset();
        settings_reset();
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    std::string path(const std::string &name) const { return base_ + "/" + name; }
    void write(const std::string &name, const std::string &text) const {
        std::ofstream out(path(name), std::ios::binary);
        out << text;
    }
    std::string read(const std::string &name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool exists(const std::string &name) const { return std::filesystem::exists(path(name)); }
    // Re-installs the host table after a test changed one of its services.
    void reinstall_host() const { module().host = host_->table; }

    std::string base_;
    std::unique_ptr<FakeHost> host_;
};

} // namespace cp::test
