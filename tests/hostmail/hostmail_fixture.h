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

    // A copy of an XMIT submission without what the queue adds to each (mail_submission.h):
    // the three-line Received: trace on top, and the Date: and Message-ID: lines put just
    // before the empty line that ends the header (for a message that had none). The test
    // fails when either is not there in that form.
    static std::string without_submission_lines(std::string text) {
        size_t end = 0;
        for (int i = 0; i < 3 && end != std::string::npos; ++i)
            end = text.find('\n', end == 0 ? 0 : end + 1);
        const std::string trace = end == std::string::npos ? text : text.substr(0, end + 1);
        if (trace.rfind("Received: ", 0) != 0 || trace.find("\tby ") == std::string::npos ||
            trace.find(" (Corvane) with POP3-XMIT id ") == std::string::npos) {
            ADD_FAILURE() << "no trace line on top of: " << text.substr(0, 300);
            return text;
        }
        text.erase(0, trace.size());
        size_t blank = text.find("\n\r\n"), lf_blank = text.find("\n\n");
        size_t header_end = std::min(blank, lf_blank) == std::string::npos ? text.size() : std::min(blank, lf_blank) + 1;
        size_t id = text.rfind("Message-ID: <", header_end);
        size_t date = id == std::string::npos ? std::string::npos : text.rfind("Date: ", id);
        if (id == std::string::npos || date == std::string::npos || (date != 0 && text[date - 1] != '\n') ||
            text.find('\n', date) + 1 != id || text.find('\n', id) + 1 != header_end) {
            ADD_FAILURE() << "no Date: and Message-ID: at the header's end of: " << text.substr(0, 300);
            return text;
        }
        text.erase(date, header_end - date);
        return text;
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
