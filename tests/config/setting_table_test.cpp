// The settings table, row by row: each keyword is loaded from CORVANE.INI, read back through
// the keyed interface, set through it, saved and loaded again, and every answer is the one its
// row's columns describe. Also the defaults the record starts with, the reset, and the saved
// lines' texts against the rows.
#include <arpa/inet.h>
#include <cstring>
#include <optional>

#include "config/acl.h"
#include "config/config_keyed.h"
#include "platform/setting_table.h"
#include "config/settings_load.h"
#include "config/settings_save.h"
#include "resources/strings.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

std::string g_section; // what the last save handed to the host

int ReplaceIniSection(const char *, const char *file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    g_section = all.str();
    return 1;
}

std::string name_of(const SettingRow &row) { return "Config." + std::string(row.keyword); }

class SettingTableTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        g_section.clear();
        host_->table.ReplaceIniSection = ReplaceIniSection;
        reinstall_host();
    }
    int load(const std::string &section) {
        write("CORVANE.INI", "[GENERAL]\nMYNAME: pop.test\n[CorvaneP]\n" + section);
        ::testing::internal::CaptureStdout();
        const int result = load_settings();
        (void)::testing::internal::GetCapturedStdout();
        return result;
    }
    // Saves; g_section is then the section CORVANE.INI has: the one handed to the host, or
    // the file's own when the save had nothing to write over it.
    void save() {
        g_section.clear();
        save_settings();
        if (!g_section.empty())
            return;
        const std::string ini = read("CORVANE.INI");
        const size_t at = ini.find("[CorvaneP]\n");
        g_section = at == std::string::npos ? std::string() : ini.substr(at + 11);
    }
    // A keyed get of a number: the code, and the value when it is 1.
    int get_number(const SettingRow &row, int32_t &value) {
        return config_get(0, 0, 0, name_of(row).c_str(), 0, &value, CV_SIZE_WORD(0, 4u));
    }
    int get_text(const SettingRow &row, std::string &text) {
        char buffer[300] = "";
        const int code = config_get(0, 0, 0, name_of(row).c_str(), 0, buffer, CV_SIZE_WORD(0, sizeof buffer));
        text = buffer;
        return code;
    }
    // A keyed set from text (transfer kind 1), as `ctl set` and the console pages send it.
    int set_text(const SettingRow &row, const std::string &value) {
        return config_set(0, 0, 0, name_of(row).c_str(), 0, value.c_str(),
                          CV_SIZE_WORD(CV_TRANSFER_TEXT, static_cast<uint32_t>(value.size() + 1)));
    }
    uint32_t acl_flags_of(const char *address) {
        uint32_t flags = 0;
        return acl_lookup(settings().acl, inet_addr(address), &flags) ? flags : 0xFFFFFFFFu;
    }
};

bool is_number_rule(LoadRule rule) {
    return rule == LoadRule::Number || rule == LoadRule::Low8 || rule == LoadRule::Low8Widened ||
           rule == LoadRule::ProfileBit;
}

// What a keyed get answers for a number the field holds after a load of `n`, by the row's
// load rule and get rule.
int32_t loaded_as(const SettingRow &row, int64_t n) {
    int32_t v = static_cast<int32_t>(n);
    switch (row.load) {
    case LoadRule::Low8:
    case LoadRule::Low8Widened: v = static_cast<int8_t>(v & 0xFF); break;
    case LoadRule::ProfileBit: v = v != 0; break;
    default: break;
    }
    if (row.load_clamps)
        v = static_cast<int32_t>(std::clamp<int64_t>(v, row.low, row.high));
    return v;
}

// What a keyed get answers after a keyed set of `n`.
int32_t set_as(const SettingRow &row, int32_t n) {
    switch (row.set) {
    case SetRule::Low8: return static_cast<int8_t>(n & 0xFF);
    case SetRule::ProfileBit: return n != 0;
    default: return n;
    }
}

// The number a set gives the row: inside its range, neither its default nor the value its
// save leaves out, and for 8-bit rows above 255 so that the low-8-bits rule shows.
int32_t sample_number(const SettingRow &row) {
    if (row.load == LoadRule::ProfileBit) // the load turns the bit away from its default, the set back
        return row.default_number ? 1 : 0;
    if (row.range_by != RangeBy::None)
        return static_cast<int32_t>(row.low + 1 == row.default_number ? row.low + 2 : row.low + 1);
    return 300;
}

// The line a save writes for `value`, from the row's string resource.
std::string saved_line(const SettingRow &row, const std::string &text, int number) {
    char format[256] = "";
    EXPECT_GT(load_string(row.save_line, format, sizeof format), 0) << row.keyword;
    char line[512] = "";
    if (row.type == SETTING_INT)
        std::snprintf(line, sizeof line, format, number);
    else
        std::snprintf(line, sizeof line, format, text.c_str());
    return line;
}

TEST_F(SettingTableTest, EveryRowLoadsReadsSetsSavesAndReloadsAsItsColumnsSay) {
    for (size_t i = 0; i < kSettingCount; ++i) {
        const SettingRow &row = kSettingRows[i];
        SCOPED_TRACE(std::string(row.keyword));
        settings_reset();
        (void)tcp_set_global_logging(module().tcp, "", "CP", 0);
        host_->prints.clear();
        // The files an earlier row's save wrote would override the lines loaded here.
        std::filesystem::remove(path("CORVANEP.ACL"));
        std::filesystem::remove(path("POP3.PRO"));
        const bool number = is_number_rule(row.load) || row.type == SETTING_INT;
        const std::string dir_load = base_ + "/load-dir", dir_set = base_ + "/set-dir";

        // Load: a line of the keyword (in lower case) and a value showing its rule.
        const int64_t file_number = row.load == LoadRule::Low8 || row.load == LoadRule::Low8Widened
                                        ? 256 + 7
                                        : row.load_clamps                   ? row.low - 1
                                        : row.load == LoadRule::ProfileBit ? !row.default_number
                                                                           : sample_number(row) + 1;
        std::string file_value = number ? std::to_string(file_number) : "t-load";
        if (row.load == LoadRule::TcpLogDirectory)
            file_value = dir_load;
        if (row.load == LoadRule::AclEntry)
            file_value = "10.0.0.1";
        std::string keyword(row.keyword);
        for (char &c : keyword)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(load(keyword + " : " + file_value + "\n"), 1);
        const bool unknown = host_->printed().find("unknown keyword '" + keyword + "'") != std::string::npos;
        EXPECT_EQ(unknown, row.load == LoadRule::None);

        int32_t got = 0;
        std::string text;
        if (row.get == GetRule::NotAvailable) {
            EXPECT_EQ(get_text(row, text), CONFIG_NOT_AVAILABLE);
        } else if (row.get == GetRule::AclFile) {
            EXPECT_EQ(get_text(row, text), CONFIG_BAD_SIZE) << "only as a file transfer";
        } else if (row.load != LoadRule::None && number) {
            ASSERT_EQ(get_number(row, got), CONFIG_DONE);
            EXPECT_EQ(got, loaded_as(row, file_number)) << "loaded from " << file_value;
        } else if (row.load != LoadRule::None) {
            ASSERT_EQ(get_text(row, text), CONFIG_DONE);
            EXPECT_EQ(text, file_value);
        }
        if (row.load == LoadRule::AclEntry) {
            EXPECT_EQ(acl_flags_of("10.0.0.1"), row.load_acl_flags);
        }
        if (row.load_clamps) {
            EXPECT_NE(host_->printed().find("is below"), std::string::npos) << host_->printed();
        }

        // Set through the keyed interface, then get.
        if (row.save == SaveRule::WithLogDirectory && row.type == SETTING_INT)
            (void)tcp_set_global_logging(module().tcp, dir_set.c_str(), "CP", -1);
        const int32_t n = sample_number(row);
        std::string set_value = number ? std::to_string(n) : "t-set";
        if (row.set == SetRule::TcpLogDirectory)
            set_value = dir_set;
        if (row.set == SetRule::AclEntry)
            set_value = "192.168.7.2";
        const int set_code = set_text(row, set_value);
        if (row.set == SetRule::NotAvailable) {
            EXPECT_EQ(set_code, CONFIG_NOT_AVAILABLE);
        } else if (row.set == SetRule::AclFile) {
            EXPECT_EQ(set_code, CONFIG_BAD_SIZE) << "only as a file transfer";
        } else {
            ASSERT_EQ(set_code, CONFIG_DONE);
        }
        if (row.set == SetRule::AclEntry) {
            EXPECT_EQ(acl_flags_of("192.168.7.2"), row.set_acl_flags);
        }
        if (row.get != GetRule::NotAvailable && row.get != GetRule::AclFile && row.set != SetRule::NotAvailable) {
            if (number) {
                ASSERT_EQ(get_number(row, got), CONFIG_DONE);
                EXPECT_EQ(got, set_as(row, n));
            } else {
                ASSERT_EQ(get_text(row, text), CONFIG_DONE);
                EXPECT_EQ(text, set_value);
            }
        }
        if (row.range_by == RangeBy::Module) {
            EXPECT_EQ(set_text(row, std::to_string(row.low - 1)), CONFIG_OUT_OF_RANGE);
            ASSERT_EQ(get_number(row, got), CONFIG_DONE);
            EXPECT_EQ(got, set_as(row, n)) << "a refused value changes nothing";
        }

        // Save: the row's line, in its resource's words, or none.
        save();
        if (row.save == SaveRule::Never) {
            EXPECT_EQ(g_section.find(std::string(row.spelled) + " "), std::string::npos) << g_section;
            continue;
        }
        // The number a save writes (an 8-bit field's value from 0 to 255): the set's, or the
        // loaded one where the keyed interface sets nothing.
        const bool was_set = row.set != SetRule::NotAvailable;
        const int written = !was_set ? loaded_as(row, file_number)
                            : row.set == SetRule::Low8 ? (n & 0xFF)
                                                       : set_as(row, n);
        const std::string line = saved_line(row, was_set ? set_value : file_value, written);
        // A value the server did not change keeps the file's own line, in the file's spelling.
        const auto lower = [](std::string text) {
            for (char &c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        const auto holds_line = [&](const std::string &section) {
            return was_set ? section.find(line) != std::string::npos
                           : lower(section).find(lower(line)) != std::string::npos;
        };
        EXPECT_TRUE(holds_line(g_section)) << "want " << line << " in\n" << g_section;

        // Reload what was saved.
        settings_reset();
        (void)tcp_set_global_logging(module().tcp, "", "CP", 0);
        ASSERT_EQ(load(g_section), 1);
        if (row.get == GetRule::NotAvailable) {
            // Read back by the next save alone.
            save();
            EXPECT_TRUE(holds_line(g_section)) << "want " << line << " in\n" << g_section;
        } else if (number) {
            ASSERT_EQ(get_number(row, got), CONFIG_DONE);
            EXPECT_EQ(got, loaded_as(row, written));
        } else {
            ASSERT_EQ(get_text(row, text), CONFIG_DONE);
            EXPECT_EQ(text, set_value);
        }
    }
}

TEST_F(SettingTableTest, TheRecordStartsAndIsResetToTheRowsDefaults) {
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < kSettingCount; ++i) {
            const SettingRow &row = kSettingRows[i];
            if (row.get != GetRule::Number && row.get != GetRule::Widened8 && row.get != GetRule::ProfileBit)
                continue;
            int32_t got = 0;
            ASSERT_EQ(config_get(0, 0, 0, name_of(row).c_str(), 0, &got, CV_SIZE_WORD(0, 4u)), CONFIG_DONE)
                << row.keyword;
            EXPECT_EQ(got, row.default_number) << row.keyword << (round ? " after a reset" : " at start");
        }
        // Change every number the keyed interface takes, then reset.
        for (size_t i = 0; i < kSettingCount; ++i) {
            const SettingRow &row = kSettingRows[i];
            if (row.type == SETTING_INT && row.set != SetRule::NotAvailable)
                (void)set_text(row, std::to_string(sample_number(row)));
        }
        settings_reset();
    }
}

TEST_F(SettingTableTest, RowsAgreeWithThemselvesAndTheirTexts) {
    std::vector<int> orders;
    for (size_t i = 0; i < kSettingCount; ++i) {
        const SettingRow &row = kSettingRows[i];
        SCOPED_TRACE(std::string(row.keyword));
        EXPECT_EQ(setting_row(row.keyword), &row);
        EXPECT_FALSE(row.meaning.empty());
        if (row.save == SaveRule::Never)
            continue;
        // The saved line starts with the keyword as the row spells it, then the separator.
        char format[256] = "";
        ASSERT_GT(load_string(row.save_line, format, sizeof format), 0);
        const std::string text = format;
        EXPECT_EQ(text.substr(0, row.spelled.size()), row.spelled);
        EXPECT_EQ(text.find_first_not_of(' ', row.spelled.size()), text.find(':'));
        for (int order : orders)
            EXPECT_NE(order, row.save_order) << "two rows saved at one place";
        orders.push_back(row.save_order);
        if (row.save == SaveRule::UnlessEqual && row.keyword != "STACK") {
            EXPECT_EQ(row.save_unless, row.default_number) << "a default setting adds no line";
        }
    }
    // The specified index of a few keyed names.
    EXPECT_EQ(setting_index(*setting_row("SCRATCH")), 0u);
    EXPECT_EQ(setting_index(*setting_row("ACLS_FILE")), 21u);
    EXPECT_EQ(setting_index(*setting_row("ssld_interface")), 24u);
    // MARK_READ's default is the default profile's bit.
    EXPECT_EQ(setting_row("MARK_READ")->default_number,
              (setting_row("DEFAULT_PROFILE")->default_number & setting_row("MARK_READ")->profile_bit) != 0);
}

} // namespace
} // namespace cp::test
