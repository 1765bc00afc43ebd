// A console page's sets as the host makes them: checked before the module sees them (a refused
// value never reaches the class's handler and answers -45), the module's own refusal read out
// beside its code, the reason kept for the page that asks, each outcome recorded, and the
// report the console shows from the outcomes.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "console_report.h"
#include "host_classes.h"
#include "host_objects.h"
#include "host_setting_change.h"
#include "host_setting_outcomes.h"

namespace {

std::map<std::string, std::string> g_values; // the stand-in module's settings, as text
int g_sets = 0;

bool is_number(const char *name) { return strcasecmp(name, "Config.timeout") == 0 || strcasecmp(name, "Config.server_port") == 0; }

int fake_get(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, void *buffer, uint64_t size_word) {
    auto it = g_values.find(name);
    if (it == g_values.end())
        return -9;
    if (is_number(name)) {
        const int32_t v = std::atoi(it->second.c_str());
        std::memcpy(buffer, &v, sizeof v);
    } else {
        std::snprintf(static_cast<char *>(buffer), static_cast<uint32_t>(size_word), "%s", it->second.c_str());
    }
    return 1;
}

// Takes numbers as plain values or decimal text, texts as text; refuses a text it could not
// save whole (-3), as the module does.
int fake_set(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, const void *data, uint64_t size_word) {
    ++g_sets;
    const uint32_t kind = static_cast<uint32_t>(size_word >> 32);
    std::string value;
    if (is_number(name) && kind != CV_TRANSFER_TEXT) {
        int32_t v = 0;
        std::memcpy(&v, data, sizeof v);
        value = std::to_string(v);
    } else {
        value = static_cast<const char *>(data);
        if (!is_number(name) && (value.size() > 119 || value.find('\n') != std::string::npos))
            return -3;
        if (is_number(name))
            value = std::to_string(std::atoi(value.c_str()));
    }
    g_values[name] = value;
    return 1;
}

ClassDescriptor fake_class() {
    ClassDescriptor d{};
    d.magic = 0x80005;
    d.size = sizeof d;
    std::strncpy(d.class_name, "CORVANEP", sizeof d.class_name - 1);
    std::strncpy(d.object_name, "CORVANEP", sizeof d.object_name - 1);
    d.handlers[6] = reinterpret_cast<ClassHandler>(fake_get);
    d.handlers[8] = reinterpret_cast<ClassHandler>(fake_set);
    return d;
}

class PageSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ClassDescriptor d = fake_class();
        class_id = host::ob_RegisterObjectClass(&d);
        ASSERT_GE(class_id, 1);
        g_values = {{"Config.timeout", "600"}, {"Config.server_port", "110"}, {"Config.interface", "127.0.0.1"},
                    {"Config.logfile", ""}};
        g_sets = 0;
        (void)host::setting_outcomes_take();
    }
    int set_text(const char *name, const char *text) {
        return host::page_setting_set(class_id, 7, name, text, CV_SIZE_WORD(CV_TRANSFER_TEXT, 0));
    }
    int class_id = 0;
};

TEST_F(PageSettings, RefusedValuesNeverReachTheModuleAndTheReasonTravelsBesideTheCode) {
    const std::string long_text(130, 'a');
    struct Case {
        const char *name, *value;
        int want_code;
        bool reaches_module;
        const char *want_reason;
    } cases[] = {
        {"Config.server_port", "abc", -45, false, "'abc' is not a number (read as 0)"},
        {"Config.server_port", "70000", -45, false, "70000 is not a port (1 to 65535)"},
        {"Config.timeout", "-5", -45, false, "-5 is outside 1 to 86400 seconds"},
        {"Config.logfile", "/no-such-dir/x.log", -45, false, "the general log file /no-such-dir/x.log"},
        {"Config.interface", long_text.c_str(), -3, true,
         "is 130 characters long: the field holds at most 119 (-3)"},
        {"Config.interface", "127.0.0.1\nServer_Port: 1", -3, true, "holds a line end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        const auto before = g_values;
        g_sets = 0;
        EXPECT_EQ(set_text(c.name, c.value), c.want_code);
        EXPECT_EQ(g_sets, c.reaches_module ? 1 : 0);
        EXPECT_EQ(g_values, before) << "nothing changed";
        EXPECT_EQ(host::setting_last_refusal().rfind(c.want_reason, 0), 0u) << host::setting_last_refusal();
        const auto outcomes = host::setting_outcomes_take();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].changed);
        EXPECT_EQ(outcomes[0].refusal, host::setting_last_refusal());
    }
    // A value taken: no refusal is left for the page to find.
    EXPECT_EQ(set_text("Config.timeout", "300"), 1);
    EXPECT_EQ(host::setting_last_refusal(), "");
}

TEST_F(PageSettings, OutcomesAndTheReportTheConsoleShows) {
    int32_t port = 2110;
    ASSERT_EQ(host::page_setting_set(class_id, 7, "Config.server_port", &port, CV_SIZE_WORD(0, sizeof port)), 1);
    ASSERT_EQ(set_text("Config.timeout", "300"), 1);
    ASSERT_EQ(set_text("Config.timeout", " 45 "), 1); // the last value counts, as the module read it
    ASSERT_EQ(set_text("Config.interface", "127.0.0.1"), 1); // unchanged: not reported
    std::vector<host::SettingOutcome> taken = host::setting_outcomes_take();
    ASSERT_EQ(set_text("Config.server_port", "abc"), -45);
    std::vector<host::SettingOutcome> refused = host::setting_outcomes_take();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[0].before, "110");
    EXPECT_EQ(taken[0].after, "2110");
    EXPECT_TRUE(taken[0].changed);
    EXPECT_FALSE(taken[3].changed);
    const std::vector<std::string> want = {
        "Changed: server_port from '110' to '2110' (takes effect after Disable and Enable)",
        "Changed: timeout from '600' to '45' (in effect now)",
        "Refused: server_port 'abc': 'abc' is not a number (read as 0)",
    };
    EXPECT_EQ(host::sheet_report_lines(taken, refused), want);
    EXPECT_TRUE(host::sheet_report_lines({}, {}).empty());
}

} // namespace
