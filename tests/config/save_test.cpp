// save_settings: the section lines and their order, the files written beside it, the
// temporary section file's creation, and a save/load round trip.
#include <sys/stat.h>
#include <unistd.h>

#include "config/acl.h"
#include "config/settings_load.h"
#include "config/settings_save.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

// Each save runs against a fixture host whose section callback is swapped for a recorder, and the
// tests compare what it captured, together with the files left in the test directory, with exact
// expected text. The recorder copies the temporary section file while the save is still running,
// because that file is gone afterwards. It never edits CORVANE.INI, so a test that loads again or
// saves a second time first writes the captured text there itself. SetUp empties the shared record
// before each fixture test. The two plain tests call the line writer and the section merge
// directly, without a host.
struct Replaced {
    std::string section;
    std::string file;
    std::string text;
    // Counted apart from the text, so that a save that handed nothing over can be told from one
    // that handed over an empty file.
    int calls = 0;
};
// Global because the callback is a plain function that receives only the section and file names,
// with no pointer through which to reach the test object.
Replaced g_replaced;

// Stands in for the host's section writer. The count grows with each call, while the names and
// text are overwritten, so after two saves only the second one's text is left.
int ReplaceIniSection(const char *section, const char *file) {
    g_replaced.calls++;
    g_replaced.section = section;
    g_replaced.file = file;
    FILE *f = std::fopen(file, "r");
    // Cleared before the open is checked: if the file cannot be opened the text is empty, not left
    // over from an earlier save.
    g_replaced.text.clear();
    if (f) {
        // An int, not a char, so that EOF stays distinct from a byte of value 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            g_replaced.text += static_cast<char>(c);
        std::fclose(f);
    }
    return 1;
}

class SaveTest : public ConfigTest {
  protected:
    // The base SetUp goes first because the lines after it use host_. The table entry is changed
    // before reinstall_host(), so that the table installed again carries the recorder.
    void SetUp() override {
        ConfigTest::SetUp();
        g_replaced = Replaced{};
        host_->table.ReplaceIniSection = ReplaceIniSection;
        reinstall_host();
    }
};

// No setting is touched, so this fixes which defaults get a line at all: SSLD_Port is written even
// at 0, while Server_Port, Scratch and Interface are absent. The whole text is compared, so an
// added, missing or moved line fails.
TEST_F(SaveTest, DefaultsInOrder) {
    save_settings();
    ASSERT_EQ(g_replaced.calls, 1);
    EXPECT_EQ(g_replaced.section, "[CorvaneP]");
    EXPECT_EQ(g_replaced.file, path("CPCONFIG.$$$"));
    EXPECT_EQ(g_replaced.text, "Stack : 32768\n"
                               "Mark_Read : 1\n"
                               "SSL_Mode : 0\n"
                               "Login_Disabled : 0\n"
                               "UIDL_nul_list : 1\n"
                               "New_UIDs : 0\n"
                               "No_NUL_passwords : 1\n"
                               "SSLD_Port : 0\n"
                               "Timeout : 30\n");
    EXPECT_FALSE(exists("CPCONFIG.$$$"));
    EXPECT_EQ(read("CORVANEP.ACL"), "");
    // The profile file shows the same default as the section: "Mark read: Y" here matches
    // "Mark_Read : 1" there.
    EXPECT_EQ(read("POP3.PRO"), "Mark read: Y\nShow read: N\nShow status : N\nNo delete : N\nDelete is final : N\n");
}

// The order of the lines comes from the save, not from the order of the assignments: session
// logging is set after the timeout here, yet its two lines come before Timeout.
TEST_F(SaveTest, EverySettingInOrder) {
    ServerSettings &s = settings();
    settings_set_text(s.scratch, "/var/tmp/cp");
    settings_set_text(s.logfile, "/var/log/cp.log");
    // The value left out is not the default: 32768 does get its line in DefaultsInOrder.
    s.stack = 20480; // compared with 20480: not written
    s.form3 = 5;
    // An interface set to an empty text still gets a line, "Interface : ", whereas one never set
    // gets none.
    settings_set_text(s.interface_addr, "");
    // Assigns the whole bit mask, so the default mark-read bit is dropped as well. That is why
    // Mark_Read is 0 in the section and POP3.PRO has N for "Mark read" and Y for "Show read".
    s.default_profile = PROFILE_SHOW_READ;
    s.server_port = 2110;
    settings_set_text(s.popalias_file, "/etc/cp/aliases");
    s.ssl_mode = 9;
    settings_set_text(s.ssl_certfile, "/etc/cp/cert.pem");
    s.login_disabled = 1;
    s.uidl_nul_list = 0;
    s.new_uids = 1;
    s.no_nul_passwords = 0;
    s.ssld_port = 995;
    settings_set_text(s.ssld_interface, "127.0.0.1");
    s.apop_disabled = 1; // written only when set: DefaultsInOrder has no line for it
    s.timeout = 60;
    s.rfc1939_list = 0; // never written
    acl_add_legacy(s.acl, "10.1.2.3", ACL_REFUSE);
    (void)tcp_set_global_logging(module().tcp, "/var/log/cp", "CP", 3);
    save_settings();
    EXPECT_EQ(g_replaced.text, "Scratch : /var/tmp/cp\n"
                               "Logfile : /var/log/cp.log\n"
                               "Form3 : 5\n"
                               "Interface : \n"
                               "Mark_Read : 0\n"
                               "Server_Port: 2110\n"
                               "POPAlias_File : /etc/cp/aliases\n"
                               "SSL_Mode : 9\n"
                               "SSL_Certfile : /etc/cp/cert.pem\n"
                               "Login_Disabled : 1\n"
                               "UIDL_nul_list : 0\n"
                               "New_UIDs : 1\n"
                               "No_NUL_passwords : 0\n"
                               "SSLD_Port : 995\n"
                               "SSLD_Interface : 127.0.0.1\n"
                               "APOP_Disabled : 1\n"
                               "Session_logging : /var/log/cp\n"
                               "Session_logmode : 3\n"
                               "Timeout : 60\n");
    EXPECT_EQ(read("CORVANEP.ACL"), "1 10.1.2.3\n");
    EXPECT_EQ(read("POP3.PRO"), "Mark read: N\nShow read: Y\nShow status : N\nNo delete : N\nDelete is final : N\n");
}

// Both are set to an empty text here, unlike DefaultsInOrder, which leaves them untouched.
// Interface is treated differently: its empty text is written.
TEST_F(SaveTest, EmptyScratchAndLogfileAreNotWritten) {
    settings_set_text(settings().scratch, "");
    settings_set_text(settings().logfile, "");
    save_settings();
    EXPECT_EQ(g_replaced.text.find("Scratch"), std::string::npos);
    EXPECT_EQ(g_replaced.text.find("Logfile"), std::string::npos);
}

// The value is cut at its first line break, so only "/tmp" is saved. Server_Port has no line at
// its default, so finding that word anywhere would mean the rest of the value had leaked into the
// section.
TEST_F(SaveTest, TextValueCannotAddLines) {
    settings_set_text(settings().scratch, "/tmp\nSSL_Mode : 9\r\nServer_Port: 1");
    save_settings();
    EXPECT_NE(g_replaced.text.find("Scratch : /tmp\n"), std::string::npos);
    EXPECT_NE(g_replaced.text.find("SSL_Mode : 0\n"), std::string::npos);
    EXPECT_EQ(g_replaced.text.find("SSL_Mode : 9"), std::string::npos);
    EXPECT_EQ(g_replaced.text.find("Server_Port"), std::string::npos);
}

TEST_F(SaveTest, StaleTemporaryFileIsReplaced) {
    // Server_Port has no line at its default, so the word could reach the captured text only from
    // this old content.
    write("CPCONFIG.$$$", "Server_Port: 1\n");
    save_settings();
    ASSERT_EQ(g_replaced.calls, 1);
    EXPECT_EQ(g_replaced.text.find("Server_Port"), std::string::npos);
    EXPECT_FALSE(exists("CPCONFIG.$$$"));
}

TEST_F(SaveTest, TemporaryNameThatIsNoRegularFileSavesNothing) {
    write("victim", "keep me\n");
    // Writing through the link would overwrite the victim file. The save has to stop at this name
    // instead, before it hands over a section or writes POP3.PRO or CORVANEP.ACL.
    ASSERT_EQ(symlink(path("victim").c_str(), path("CPCONFIG.$$$").c_str()), 0);
    save_settings();
    EXPECT_EQ(g_replaced.calls, 0);
    EXPECT_EQ(read("victim"), "keep me\n");
    EXPECT_FALSE(exists("POP3.PRO"));
    EXPECT_FALSE(exists("CORVANEP.ACL"));
    // Removes the link itself, not the file it points to, so that mkdir can take the name for the
    // second case.
    unlink(path("CPCONFIG.$$$").c_str());

    ASSERT_EQ(mkdir(path("CPCONFIG.$$$").c_str(), 0700), 0);
    save_settings();
    EXPECT_EQ(g_replaced.calls, 0);
}

// What a save could not write goes to the host's system log with the system's reason, so that
// the host can tell the administrator who asked that the settings were not saved.
TEST_F(SaveTest, WhatCouldNotBeWrittenIsReportedToTheHost) {
    // The wanted text ends in the system's reason, which differs with the step that fails:
    // creating the section file meets a name already taken, while writing the profile meets a
    // directory.
    struct Case {
        const char *label;
        const char *blocked; // made a directory, so that it cannot be created or replaced
        std::string want;
    } cases[] = {
        {"section file", "CPCONFIG.$$$", "CorvaneP: cannot create '" + path("CPCONFIG.$$$") +
                                             "' while saving the settings (File exists)"},
        {"profile file", "POP3.PRO", "CorvaneP: cannot write '" + path("POP3.PRO") +
                                         "' while saving the settings (Is a directory)"},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that the size check below counts only the messages of this
        // save.
        host_->system_messages.clear();
        ASSERT_EQ(mkdir(path(c.blocked).c_str(), 0700), 0) << c.label;
        save_settings();
        ASSERT_EQ(host_->system_messages.size(), 1u) << c.label;
        EXPECT_EQ(host_->system_messages[0].first, 14700) << c.label;
        EXPECT_EQ(host_->system_messages[0].second, c.want) << c.label;
        // Unblocks the name so that the next case, and the final save that must report nothing,
        // are not hindered by this one.
        rmdir(path(c.blocked).c_str());
    }
    host_->system_messages.clear();
    save_settings();
    EXPECT_TRUE(host_->system_messages.empty()) << "a save that worked reports nothing";
}

TEST_F(SaveTest, RoundTripThroughLoad) {
    ServerSettings &s = settings();
    settings_set_text(s.scratch, "/scratch");
    settings_set_text(s.interface_addr, "10.0.0.1");
    s.server_port = 2110;
    s.stack = 40960;
    s.ssl_mode = 1;
    s.ssld_port = 995;
    s.no_nul_passwords = 0;
    s.timeout = 99;
    // The profile's bits and the ACL entry below have no section lines of their own, so they come
    // back through POP3.PRO and CORVANEP.ACL, which the save leaves in the test directory.
    s.default_profile = PROFILE_NO_DELETE | PROFILE_SHOW_STATUS;
    acl_add_legacy(s.acl, "192.168.0.0", ACL_REFUSE | ACL_WHITELIST);
    save_settings();
    write("CORVANE.INI", "[GENERAL]\nMYNAME: example\n[CorvaneP]\n" + g_replaced.text);

    // Without the reset, the checks below would pass on values still in memory, even if the load
    // read nothing.
    settings_reset();
    host_->prints.clear(); // what the save said
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(load_settings(), 1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(host_->printed(), "");
    EXPECT_STREQ(s.scratch, "/scratch");
    EXPECT_STREQ(s.interface_addr, "10.0.0.1");
    EXPECT_EQ(s.server_port, 2110);
    EXPECT_EQ(s.stack, 40960);
    EXPECT_EQ(s.ssl_mode, 1);
    EXPECT_EQ(s.ssld_port, 995);
    EXPECT_EQ(s.no_nul_passwords, 0);
    EXPECT_EQ(s.timeout, 99);
    EXPECT_EQ(s.default_profile, PROFILE_NO_DELETE | PROFILE_SHOW_STATUS);
    auto entries = s.acl.entries();
    ASSERT_EQ(entries->size(), 1u);
    // Both flags were combined into one number in the file and must both come back from it.
    EXPECT_EQ((*entries)[0].flags, ACL_REFUSE | ACL_WHITELIST);
}

// The longest text every saved text setting accepts comes back whole after a save and a load.
TEST_F(SaveTest, LongestAcceptedTextsComeBackWhole) {
    ServerSettings &s = settings();
    // 1 + 117 + 1 characters. The first and last differ from the filling, so a text that loses a
    // character at either end cannot compare equal.
    const std::string longest = "/" + std::string(117, 'v') + "z"; // 119 characters
    // Pointers to members let one list drive both the loop that sets the fields and the loop that
    // checks them after the load.
    ServerSettings::Text ServerSettings::*texts[] = {&ServerSettings::scratch, &ServerSettings::logfile,
                                                     &ServerSettings::interface_addr, &ServerSettings::popalias_file,
                                                     &ServerSettings::ssl_certfile,  &ServerSettings::ssld_interface};
    for (auto field : texts) {
        // Confirms the premise first: the load's own rule must accept this length, or a shortened
        // text later would prove nothing about the save.
        ASSERT_TRUE(settings_value_loads_whole(longest));
        settings_set_text(s.*field, longest.c_str());
    }
    (void)tcp_set_global_logging(module().tcp, longest.c_str(), "CP", 2);
    save_settings();
    write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\n" + g_replaced.text);

    // The log directory is held by the module's tcp object and not by the settings record, so it
    // is emptied by a separate call below.
    settings_reset();
    host_->prints.clear(); // what the save said
    (void)tcp_set_global_logging(module().tcp, "", "CP", 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(load_settings(), 1);
    ::testing::internal::GetCapturedStdout();
    for (auto field : texts) {
        // Checked first because building a std::string from a null pointer is undefined.
        ASSERT_NE(s.*field, nullptr);
        EXPECT_EQ(std::string(s.*field), longest);
    }
    char directory[BASE_PATH_MAX] = "";
    (void)tcp_get_global_logging(module().tcp, directory, sizeof directory);
    EXPECT_EQ(std::string(directory), longest);
    EXPECT_EQ(host_->printed(), "");
}

// The id selects the line's format, and the value may be a number (207) or a text (216). An
// unknown id returns false and adds nothing, as the final comparison of exactly two lines shows.
TEST(WriteResourceLine, FormatsAndRefusesUnknownIds) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(write_resource_line(f, 207, 2110));
    EXPECT_TRUE(write_resource_line(f, 216, "/c.pem"));
    EXPECT_FALSE(write_resource_line(f, 9999, 1));
    // The stream must be closed, or flushed, before text is read, since only then are the pointer
    // and size up to date. The buffer then belongs to the caller, who frees it.
    std::fclose(f);
    EXPECT_STREQ(text, "Server_Port: 2110\nSSL_Certfile : /c.pem\n");
    std::free(text);
}

// The section a save hands to the host, over the section CORVANE.INI holds: what the module
// does not write stays where it stands, what it writes replaces its keyword's line.
TEST(SectionTextOver, KeepsWhatTheSaveDoesNotWrite) {
    // In the comments row, Timeout and Stack are replaced where they stand, although this text has
    // them in the other order. Server_Port has no line to replace, so it is appended at the end.
    // Several missing lines are appended in the order given here.
    const std::string written = "Stack : 32768\nServer_Port: 2110\nTimeout : 45\n";
    struct Case {
        const char *what;
        const char *current;
        // Keywords set since the last save, in upper case. A current line is dropped if its
        // keyword is listed here but absent from the written text; an unlisted one such as
        // APOP_Disabled stays.
        std::vector<std::string> changed;
        // A replaced line takes over the line end of the one it replaces, while appended lines end
        // in a plain newline, so the CRLF row expects a mixture.
        const char *want;
    } cases[] = {
        {"no section yet: the written lines as they are", "", {}, "Stack : 32768\nServer_Port: 2110\nTimeout : 45\n"},
        {"only owned lines, in the save's order: the same text", "Stack : 1\nServer_Port: 1\nTimeout : 30\n", {},
         "Stack : 32768\nServer_Port: 2110\nTimeout : 45\n"},
        {"comments and blank lines stay where they stand",
         "; the site's notes\nTimeout : 30\n\n# more\nStack : 1\n", {},
         "; the site's notes\nTimeout : 45\n\n# more\nStack : 32768\nServer_Port: 2110\n"},
        {"a keyword the save does not write stays", "Max_Sessions_Per_Address : 20\nTimeout : 30\n", {},
         "Max_Sessions_Per_Address : 20\nTimeout : 45\nStack : 32768\nServer_Port: 2110\n"},
        {"an unknown keyword stays", "Frobnicate : yes\n", {},
         "Frobnicate : yes\nStack : 32768\nServer_Port: 2110\nTimeout : 45\n"},
        {"a duplicated owned keyword: the first line replaced, the repeat left out",
         "Timeout : 10\nStack : 1\ntimeout: 20\n", {}, "Timeout : 45\nStack : 32768\nServer_Port: 2110\n"},
        {"a hand-edited owned value, in any case and spacing, is replaced in place",
         "  TIMEOUT   :   999  \n; x\n", {}, "Timeout : 45\n; x\nStack : 32768\nServer_Port: 2110\n"},
        {"CRLF line ends are kept per line", "; c\r\nTimeout : 30\r\nMax_Sessions_Per_Address : 20\r\n", {},
         "; c\r\nTimeout : 45\r\nMax_Sessions_Per_Address : 20\r\nStack : 32768\nServer_Port: 2110\n"},
        {"a last line without its end gets one", "; c", {}, "; c\nStack : 32768\nServer_Port: 2110\nTimeout : 45\n"},
        {"a keyword set since the last save and no longer written goes",
         "; c\nMax_Sessions_Per_Address : 20\nAPOP_Disabled : 1\n", {"MAX_SESSIONS_PER_ADDRESS"},
         "; c\nAPOP_Disabled : 1\nStack : 32768\nServer_Port: 2110\nTimeout : 45\n"},
        {"a keyword set since the last save and written is replaced", "Timeout : 30\n; c\n", {"TIMEOUT"},
         "Timeout : 45\n; c\nStack : 32768\nServer_Port: 2110\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(section_text_over(c.current, written, c.changed), c.want) << c.what;
}

// Through save_settings: the section file holds the lines kept from CORVANE.INI.
TEST_F(SaveTest, HandLinesOfTheSectionSurviveASave) {
    // The second Timeout belongs to [Other] and must not be picked up: the captured text has a
    // single Timeout line, at the place the first one held, and nothing from the neighbouring
    // sections.
    write("CORVANE.INI", "[GENERAL]\nMYNAME: host\n[CorvaneP]\n; tuned by hand\nMax_Sessions_Per_Address : 20\n"
                         "Timeout : 30\n[Other]\nTimeout : 5\n");
    settings().timeout = 45;
    save_settings();
    EXPECT_EQ(g_replaced.text, "; tuned by hand\n"
                               "Max_Sessions_Per_Address : 20\n"
                               "Timeout : 45\n"
                               "Stack : 32768\n"
                               "Mark_Read : 1\n"
                               "SSL_Mode : 0\n"
                               "Login_Disabled : 0\n"
                               "UIDL_nul_list : 1\n"
                               "New_UIDs : 0\n"
                               "No_NUL_passwords : 1\n"
                               "SSLD_Port : 0\n");
}

// A save that would write what the files hold already (a Cancel of the configuration sheet
// that changed nothing saves too) leaves CORVANE.INI and POP3.PRO untouched.
TEST_F(SaveTest, ASaveOfWhatTheFilesHoldWritesNothing) {
    save_settings();
    ASSERT_EQ(g_replaced.calls, 1);
    // The recorder left CORVANE.INI alone, so the first save's result is put there by hand. The
    // extra comment line shows that a kept line does not count as a change.
    write("CORVANE.INI", "[GENERAL]\nMYNAME: host\n[CorvaneP]\n; by hand\n" + g_replaced.text);
    struct stat before {};
    // The inode number identifies the file itself: if a new file took the name POP3.PRO, the
    // number would differ even with the same content.
    ASSERT_EQ(stat(path("POP3.PRO").c_str(), &before), 0);
    save_settings();
    EXPECT_EQ(g_replaced.calls, 1) << "the unchanged section was handed to the host again";
    struct stat after {};
    ASSERT_EQ(stat(path("POP3.PRO").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the unchanged POP3.PRO was rewritten";
    EXPECT_FALSE(exists("CPCONFIG.$$$"));

    settings().timeout = 45; // a change is written again
    // One change for each destination: the timeout alters the section and the profile alters
    // POP3.PRO, so both must be written again. The count of 2 is the first save plus this one.
    settings().default_profile = PROFILE_SHOW_READ;
    save_settings();
    EXPECT_EQ(g_replaced.calls, 2);
    EXPECT_NE(g_replaced.text.find("Timeout : 45\n"), std::string::npos) << g_replaced.text;
    EXPECT_EQ(read("POP3.PRO"), "Mark read: N\nShow read: Y\nShow status : N\nNo delete : N\nDelete is final : N\n");
}

} // namespace
} // namespace cp::test
