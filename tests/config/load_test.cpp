// load_settings: defaults, fatal errors, every keyword, the connection control list's
// sources, the global profile, and damaged files.
#include <arpa/inet.h>
#include <cstring>

#include "config/acl.h"
#include "config/settings_load.h"
#include "config/settings_save.h"
#include "tests/config/config_fixture.h"
#include "tests/support/ini_section_cases.h"

namespace cp::test {
namespace {

// Puts a CORVANE.INI into the test's base directory, with POP3.PRO or CORVANEP.ACL beside it where
// needed, runs load_settings and checks the resulting global settings. Messages arrive by two
// routes: load() captures standard output, where fatal errors appear, and the fake host collects
// the console warnings. Settings and collected warnings outlive a single load, so several loops
// call settings_reset before a case or clear the host's prints. refused() queries the control list
// that the load left behind.
class LoadTest : public ConfigTest {
  protected:
    // Runs load_settings and keeps what it printed on standard output.
    int load() {
        ::testing::internal::CaptureStdout();
        int result = load_settings();
        stdout_ = ::testing::internal::GetCapturedStdout();
        return result;
    }
    bool refused(const char *address) {
        // An address with no matching entry counts as not refused, the same as one whose entry
        // lacks the ACL_REFUSE flag.
        uint32_t flags = 0;
        return acl_lookup(settings().acl, inet_addr(address), &flags) && (flags & ACL_REFUSE);
    }
    std::string stdout_;
};

// Texts that were never set must be null, not empty, which is why they are compared with nullptr.
// A change to a default has to be repeated here.
void expect_defaults(const ServerSettings &s) {
    EXPECT_EQ(s.myname, nullptr);
    EXPECT_EQ(s.scratch, nullptr);
    EXPECT_EQ(s.logfile, nullptr);
    EXPECT_EQ(s.session_logmode, 0);
    EXPECT_EQ(s.stack, 32768);
    EXPECT_EQ(s.form3, 101);
    EXPECT_EQ(s.timeout, 30);
    EXPECT_EQ(s.server_port, 110);
    EXPECT_EQ(s.rfc1939_list, 1);
    EXPECT_EQ(s.interface_addr, nullptr);
    EXPECT_EQ(s.popalias_file, nullptr);
    EXPECT_EQ(s.ssl_mode, 0);
    EXPECT_EQ(s.ssl_certfile, nullptr);
    EXPECT_EQ(s.login_disabled, 0);
    EXPECT_EQ(s.uidl_nul_list, 1);
    EXPECT_EQ(s.new_uids, 0);
    EXPECT_EQ(s.no_nul_passwords, 1);
    EXPECT_EQ(s.ssld_port, 0);
    EXPECT_EQ(s.ssld_interface, nullptr);
    EXPECT_EQ(s.default_profile, PROFILE_MARK_READ);
    EXPECT_EQ(s.save_on_shutdown, 0);
    EXPECT_EQ(s.apop_disabled, 0);
    EXPECT_TRUE(s.acl.entries()->empty());
}

TEST_F(LoadTest, DefaultsWithoutModuleSection) {
    write("CORVANE.INI", "[GENERAL]\nOTHER: x\n");
    ASSERT_EQ(load(), 1);
    expect_defaults(settings());
    EXPECT_EQ(stdout_, "");
    EXPECT_EQ(host_->printed(), ""); // other GENERAL keywords draw no warning
}

TEST_F(LoadTest, DefaultsWithEmptyModuleSection) {
    // An empty module section is as good as none: the load succeeds and the defaults stay.
    write("CORVANE.INI", "[GENERAL]\nMYNAME: pop.example.org\n[CorvaneP]\n");
    ASSERT_EQ(load(), 1);
    EXPECT_STREQ(settings().myname, "pop.example.org");
    EXPECT_STREQ(settings_host_name(), "pop.example.org");
    // expect_defaults wants a null name, so the one just checked is cleared first.
    settings().myname = nullptr;
    expect_defaults(settings());
}

TEST_F(LoadTest, FatalErrors) {
    // An entry is planted so that the check below can tell an emptied list from one that was never
    // filled.
    acl_add_legacy(settings().acl, "1.2.3.4", 1);
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(stdout_, "\n\nFatal error: unable to open CORVANE.INI\n");
    EXPECT_TRUE(settings().acl.entries()->empty()); // emptied before the file is opened

    // [GENERALX] must not pass for GENERAL: a section name has to match in full, not just at its
    // start. A valid module section does not rescue the load.
    write("CORVANE.INI", "[CorvaneP]\nSERVER_PORT: 2110\n[GENERALX]\n");
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(stdout_, "\n\nFatal error: no GENERAL section in CORVANE.INI.\n");
}

// A Stack the session threads could not run with is raised to the smallest they run with
// (an oversized one lowered to the largest), with a warning: a saved configuration starts.
TEST_F(LoadTest, StackOutsideItsRangeIsBroughtIntoItWithAWarning) {
    // The limits are those of the "Config.stack" key, but the outcome differs: the key refuses a
    // bad value with -45, while the loader moves it to the nearest limit, warns and still returns
    // 1. 16384 itself draws no warning.
    struct Case {
        const char *value;
        int32_t used;
        const char *warning;
    } cases[] = {
        {"16383", 16384, "Warning: Stack 16383 in CORVANE.INI is below 16384 bytes; 16384 is used.\n"},
        {"-5", 16384, "Warning: Stack -5 in CORVANE.INI is below 16384 bytes; 16384 is used.\n"},
        {"16777217", 16777216, "Warning: Stack 16777217 in CORVANE.INI is above 16777216 bytes; 16777216 is used.\n"},
        {"16384", 16384, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        write("CORVANE.INI", std::string("[GENERAL]\nMYNAME: m\n[CorvaneP]\nStack : ") + c.value + "\n");
        // Warnings add up over loads, so without this a case would also see those of the cases
        // before it.
        host_->prints.clear();
        EXPECT_EQ(load(), 1);
        EXPECT_EQ(stdout_, "");
        EXPECT_EQ(settings().stack, c.used);
        EXPECT_EQ(host_->printed(), c.warning);
    }
}

TEST_F(LoadTest, EveryKeyword) {
    // The text mixes CR LF line ends, blanks before the colon and keywords in differing letter
    // case. It also puts the module section ahead of GENERAL, so the order of the two sections
    // must not matter.
    write("CORVANE.INI", "[CorvaneP]\r\n"
                         "SCRATCH : /var/tmp/cp\r\n"
                         "Logfile : /var/log/cp.log\r\n"
                         "Stack : 65536\r\n"
                         "Form3 : 7\r\n"
                         "Timeout : 45\r\n"
                         "server_port: 2110\r\n"
                         "RFC1939_LIST : 0\r\n"
                         "Mark_Read : 0\r\n"
                         "Interface : 127.0.0.1\r\n"
                         "POPAlias_File : /etc/cp/aliases\r\n"
                         "SSL_Mode : 265\r\n"
                         "SSL_Certfile : /etc/cp/cert.pem\r\n"
                         "Login_Disabled : 1\r\n"
                         "UIDL_nul_list : 0\r\n"
                         "New_UIDs : 3\r\n"
                         "No_NUL_passwords : 256\r\n"
                         "SSLD_Port : 995\r\n"
                         "SSLD_Interface : 127.0.0.2\r\n"
                         "Session_logmode : 258\r\n"
                         "APOP_Disabled : 257\r\n"
                         "[GENERAL]\r\n"
                         "MYNAME : mail.example.net\r\n"
                         "[Other]\r\n"
                         "SERVER_PORT : 9\r\n");
    ASSERT_EQ(load(), 1);
    const ServerSettings &s = settings();
    EXPECT_STREQ(s.myname, "mail.example.net");
    EXPECT_STREQ(s.scratch, "/var/tmp/cp");
    EXPECT_STREQ(s.logfile, "/var/log/cp.log");
    EXPECT_EQ(s.stack, 65536);
    EXPECT_EQ(s.form3, 7);
    EXPECT_EQ(s.timeout, 45);
    EXPECT_EQ(s.server_port, 2110); // keyword in lower case; a later section does not count
    EXPECT_EQ(s.rfc1939_list, 0);
    // The default profile holds just the mark-read bit, so Mark_Read : 0 leaves nothing set.
    EXPECT_EQ(s.default_profile, 0u);
    EXPECT_STREQ(s.interface_addr, "127.0.0.1");
    EXPECT_STREQ(s.popalias_file, "/etc/cp/aliases");
    EXPECT_EQ(s.ssl_mode, 9);       // low 8 bits
    EXPECT_STREQ(s.ssl_certfile, "/etc/cp/cert.pem");
    EXPECT_EQ(s.login_disabled, 1);
    EXPECT_EQ(s.uidl_nul_list, 0);
    EXPECT_EQ(s.new_uids, 3);
    // The low 8 bits of 256 are 0. The keyed handler differs here: it stores 256 whole.
    EXPECT_EQ(s.no_nul_passwords, 0); // 256 reads as 0
    EXPECT_EQ(s.ssld_port, 995);
    EXPECT_STREQ(s.ssld_interface, "127.0.0.2");
    // 258 is 0x102, which leaves 2 in the low 8 bits.
    EXPECT_EQ(s.session_logmode, 2);
    EXPECT_EQ(s.apop_disabled, 1); // low 8 bits
    EXPECT_EQ(host_->printed(), "");
}

TEST_F(LoadTest, NumbersReadAsAtoi) {
    // One text feeds two settings: the port keeps the full number, the password flag its low byte
    // with sign. 2110 is 8 * 256 + 62, so the flag is 62; 255 is 0xFF and becomes -1. The
    // twenty-digit number is held at INT32_MAX, 0x7FFFFFFF, whose low byte is again 0xFF.
    struct Case {
        const char *value;
        int32_t port;
        int32_t no_nul;
    } cases[] = {
        {"2110", 2110, 2110 % 256 > 127 ? 2110 % 256 - 256 : 2110 % 256},
        {"abc", 0, 0},
        {"42x", 42, 42},
        {"-1", -1, -1},
        {"255", 255, -1}, // the low 8 bits widened with their sign
        {"99999999999999999999", INT32_MAX, -1},
    };
    for (const Case &c : cases) {
        settings_reset();
        write("CORVANE.INI", std::string("[GENERAL]\n[CorvaneP]\nSERVER_PORT: ") + c.value +
                                 "\nNO_NUL_PASSWORDS: " + c.value + "\n");
        ASSERT_EQ(load(), 1);
        EXPECT_EQ(settings().server_port, c.port) << c.value;
        EXPECT_EQ(settings().no_nul_passwords, c.no_nul) << c.value;
    }
}

TEST_F(LoadTest, UnknownKeywordsWarnAndLoadingGoesOn) {
    write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\nSWITCH : 1\nDefault_Profile : 31\nACLS_FILE: x\nTimeout : 12\n");
    ASSERT_EQ(load(), 1);
    // Warnings follow the order of the file and quote the keyword as it was spelled there.
    // Default_Profile can be set through the keyed handler but not from the file, so 31 is not
    // applied.
    EXPECT_EQ(host_->printed(), "Warning: unknown keyword 'SWITCH' in CORVANE.INI.\n"
                                "Warning: unknown keyword 'Default_Profile' in CORVANE.INI.\n"
                                "Warning: unknown keyword 'ACLS_FILE' in CORVANE.INI.\n");
    // Stops the test before element 0 of an empty list is read.
    ASSERT_FALSE(host_->prints.empty());
    EXPECT_EQ(host_->prints[0].window, 0u); // the main console, not yet created
    EXPECT_EQ(settings().timeout, 12);
    EXPECT_EQ(settings().default_profile, PROFILE_MARK_READ);
}

TEST_F(LoadTest, TwiceGivenKeywordTakesLastValue) {
    // A repeated SCRATCH overwrites the earlier value, whereas ALLOW lines add up to one entry
    // each.
    write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\nSCRATCH: /a\nSCRATCH: /b\nALLOW: 10.0.0.1\nALLOW: 10.0.0.2\n");
    ASSERT_EQ(load(), 1);
    EXPECT_STREQ(settings().scratch, "/b");
    auto entries = settings().acl.entries();
    ASSERT_EQ(entries->size(), 2u);
    // The keyed "Config.allow" gives its entry ACL_ALLOW_PLAINTEXT instead, so the two routes are
    // not interchangeable.
    EXPECT_EQ((*entries)[0].flags, 0u); // ALLOW in the file: flags 0
}

TEST_F(LoadTest, ProfileFileOverridesMarkReadKeyword) {
    // The keyword clears the mark-read bit and POP3.PRO sets it again. The result holds only if
    // the profile file is applied after the keywords.
    write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\nMARK_READ: 0\n");
    write("POP3.PRO", "Mark read: Y\nNo delete : Y\n");
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(settings().default_profile, PROFILE_MARK_READ | PROFILE_NO_DELETE);
}

TEST_F(LoadTest, AclFileReplacesLegacyEntries) {
    write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\nREFUSE: 10.0.0.1\n");
    write("CORVANEP.ACL", "1 10.9.9.9\n");
    ASSERT_EQ(load(), 1);
    // The REFUSE line was read, but the list file replaces the whole list and is not merged with
    // it.
    EXPECT_FALSE(refused("10.0.0.1"));
    EXPECT_TRUE(refused("10.9.9.9"));
    // The list already has its file, so there is nothing to write out later.
    EXPECT_EQ(settings().save_on_shutdown, 0);
}

TEST_F(LoadTest, LegacyEntriesWithoutAclFileAreSavedLater) {
    write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\nREFUSE: 10.0.0.1\n");
    ASSERT_EQ(load(), 1);
    EXPECT_TRUE(refused("10.0.0.1"));
    // The entry came from CORVANE.INI and no list file exists yet. The flag asks for the save that
    // creates one.
    EXPECT_EQ(settings().save_on_shutdown, 1);
    save_settings();
    // 10.0.0.1 has zero octets, so the legacy value widens them to 255.
    EXPECT_EQ(read("CORVANEP.ACL"), "1 10.0.0.1 10.255.255.1\n");
}

TEST_F(LoadTest, NoLegacyEntriesNoSaveOnShutdown) {
    write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\n");
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(settings().save_on_shutdown, 0);
}

TEST_F(LoadTest, HostForbidsAclFile) {
    host_->acl_locked = 1;
    write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\nREFUSE: 192.168.0.0\n");
    write("CORVANEP.ACL", "1 10.9.9.9\n");
    ASSERT_EQ(load(), 1);
    EXPECT_TRUE(refused("192.168.3.4"));
    EXPECT_FALSE(refused("10.9.9.9")); // the file was not read
    auto entries = settings().acl.entries();
    EXPECT_EQ(entries->size(), 1u);
}

TEST_F(LoadTest, FindSection) {
    write("x.ini", "[GENERAL]\nA: 1\n[corvanep]\nB: 2\n[\n");
    FILE *f = std::fopen(path("x.ini").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    // The name matches in either letter case, and the file is left at the line after the header,
    // ready for the caller to read the section.
    EXPECT_EQ(find_section(f, "CorvaneP"), 1);
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "B: 2\n");
    EXPECT_EQ(find_section(f, "GENERAL"), 1); // found again from the top
    // The lone "[" at the end of the file must neither match nor upset the search.
    EXPECT_EQ(find_section(f, "Missing"), 0);
    std::fclose(f);
}

// A line is read up to 179 characters; the rest of a longer one is dropped, never read as a
// line of its own, so a long value's tail cannot set a keyword or end the section.
TEST_F(LoadTest, RestOfAnOverLongLineIsDropped) {
    // "Logfile : " and "Scratch : " take 10 characters, so 169 more fill the 179 that are read and
    // the tail starts right after them. With 169 + 179 the tail starts after two full pieces. The
    // last case is 10 + 166 + 2 = 178 characters plus the line end, so its 77 is still read. A
    // timeout of 30 is the default and means that the tail set nothing.
    struct Case {
        const char *what;
        std::string line;
        int32_t timeout, port;
    } cases[] = {
        {"a setting after blanks in the tail", "Logfile : " + std::string(169, 'x') + "   Timeout: 99\n", 30, 2110},
        {"a setting right after 179 characters", "Logfile : " + std::string(169, 'x') + "Timeout: 99\n", 30, 2110},
        {"a setting two pieces on", "Logfile : " + std::string(169 + 179, 'x') + "Timeout: 99\n", 30, 2110},
        {"a section header in the tail", "Scratch : " + std::string(169, 'x') + "[Other]\n", 30, 2110},
        {"a long line without a line end before the file ends", "Logfile : " + std::string(300, 'x'), 30, 110},
        {"a line of 178 characters and its end is whole", "Timeout : " + std::string(166, ' ') + "77\n", 77, 2110},
    };
    for (const Case &c : cases) {
        settings_reset();
        // A line without its end has to be the last in the file, otherwise Server_Port would be
        // glued to it. The port then keeps its default of 110; in the other cases 2110 shows that
        // reading resumed at the next real line.
        const bool last = c.line.back() != '\n';
        write("CORVANE.INI", "[GENERAL]\n[CorvaneP]\n" + c.line + (last ? "" : "Server_Port: 2110\n"));
        ASSERT_EQ(load(), 1) << c.what;
        EXPECT_EQ(settings().timeout, c.timeout) << c.what;
        EXPECT_EQ(settings().server_port, c.port) << c.what;
        EXPECT_EQ(host_->printed(), "") << c.what;
    }
}

// What starts a section: the suite's one rule, on the lines the host's rewrite is tested on.
TEST_F(LoadTest, SectionsEndWhereTheHostsRewriteEndsThem) {
    for (const IniSectionCase &c : kIniSectionCases) {
        settings_reset();
        // The cases are shared with the tests of the host's rewrite, so loader and host must agree
        // on where a section ends. If they did not, a save could replace lines that the loader
        // does not count as the module's.
        write("CORVANE.INI", c.ini);
        ASSERT_EQ(load(), 1) << c.what;
        EXPECT_EQ(settings().timeout, c.module_timeout) << c.what;
    }
}

TEST_F(LoadTest, DamagedFileLoadsWhatItCan) {
    std::string ini = "[GENERAL]\n";
    // The character is appended by itself because a literal would end at the NUL. Read as a C
    // string the line stops after MYNAME, before the separator, so the name is never set.
    ini += std::string("MYNAME") + '\0' + ": hidden\n";             // NUL inside a line
    ini += "[CorvaneP]\n";
    ini += "no separator here\n";
    ini += ": no keyword\n";
    ini += "SCRATCH : " + std::string(500, 's') + "\n";          // longer than a line read
    ini += std::string(400, 'k') + " : v\n";                      // keyword longer than its field
    ini += "\xff\xfe : \x80\x81\n";
    ini += "SERVER_PORT : 2110\n";
    ini += "TIMEOUT : 44";                                        // last line without its end
    write("CORVANE.INI", ini);
    // Damage costs the lines it affects and not the load: the port after the bad lines and the
    // timeout on the unfinished last line must both arrive.
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(settings().server_port, 2110);
    EXPECT_EQ(settings().timeout, 44);
    // The over-long value is cut, not dropped, so the pointer has to be non-null before strlen
    // measures it. At most 119 characters fit the value field.
    ASSERT_NE(settings().scratch, nullptr);
    EXPECT_LE(std::strlen(settings().scratch), 119u);
    EXPECT_EQ(settings().myname, nullptr);
}

} // namespace
} // namespace cp::test
