// Saves over files changed on disk since the module read them: the per-key rule, and through
// load_settings and save_settings the section of CORVANE.INI, POP3.PRO and CORVANEP.ACL.
#include <sys/stat.h>

#include "config/acl.h"
#include "config/config_keyed.h"
#include "config/save_baseline.h"
#include "config/settings_load.h"
#include "config/settings_save.h"
#include "tests/config/config_fixture.h"

namespace cp::test {
namespace {

TEST(PlanSave, EachKeyByWhoChangedIt) {
    // The first map is what the file held at the read, the second what the server held. P differs
    // between them from the start (110 and 2110), which shows that each side is compared with its
    // own old value and not with the other side.
    const FileBaseline read = {true, {{"T", "30"}, {"P", "110"}}, {{"T", "30"}, {"P", "2110"}}};
    struct Case {
        const char *what;
        KeyValues file_now, server_now;
        // Keys set explicitly since the read. They count as server changes even if the value is
        // the same: with T at 120 in the file and still 30 in the server, the fate is Overwritten
        // with T listed here and KeptFile without it.
        std::vector<std::string> set_since;
        KeyFate want;
    } cases[] = {
        {"neither changed", {{"T", "30"}}, {{"T", "30"}}, {}, KeyFate::Untouched},
        {"the file changed, the server did not: the file's value stays", {{"T", "120"}}, {{"T", "30"}}, {},
         KeyFate::KeptFile},
        {"a line removed by hand, the server unchanged: stays removed", {}, {{"T", "30"}}, {}, KeyFate::KeptFile},
        {"the server changed, the file did not", {{"T", "30"}}, {{"T", "45"}}, {}, KeyFate::Written},
        {"both changed, differently", {{"T", "120"}}, {{"T", "45"}}, {}, KeyFate::Overwritten},
        {"both changed alike: nothing to write", {{"T", "45"}}, {{"T", "45"}}, {}, KeyFate::Untouched},
        {"set to the value it had: a change of the server's", {{"T", "120"}}, {{"T", "30"}}, {"T"},
         KeyFate::Overwritten},
        {"the server's line gone (back to its default)", {{"T", "30"}}, {}, {}, KeyFate::Written},
    };
    for (const auto &c : cases) {
        KeyValues file = c.file_now, server = c.server_now;
        // P is the control key: it stands at its old value on both sides in all cases, so its fate
        // must stay Untouched whatever happens to T.
        file["P"] = "110";
        server["P"] = "2110";
        const auto plan = plan_save(read, file, server, c.set_since);
        // A key missing from one side still gets an entry, as in the cases where T is gone from
        // the file or from the server.
        ASSERT_EQ(plan.size(), 2u) << c.what;
        EXPECT_EQ(plan[0].key, "P") << c.what;
        EXPECT_EQ(plan[0].fate, KeyFate::Untouched) << c.what;
        EXPECT_EQ(plan[1].key, "T") << c.what;
        EXPECT_EQ(plan[1].fate, c.want) << c.what;
    }
    // Nothing read yet: every key is the server's to write, unless the file has its value.
    const auto plan = plan_save({}, {{"T", "120"}, {"P", "2110"}}, {{"T", "30"}, {"P", "2110"}}, {});
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].fate, KeyFate::Untouched);
    // Without an earlier read there is no telling that the file changed, so the differing T (120
    // and 30) is Written and not Overwritten. P is equal on both sides and needs no write.
    EXPECT_EQ(plan[1].fate, KeyFate::Written);
}

TEST(SaveOutcomeLines, SayWhatWasWrittenKeptAndOverwritten) {
    const std::map<std::string, std::string> names = {{"T", "Timeout"}, {"S", "Stack"}, {"P", "Server_Port"}};
    // The single-line "unchanged" form appears when no key was written or kept.
    EXPECT_EQ(save_outcome_lines("CORVANE.INI", {{"T", KeyFate::Untouched}}, names),
              std::vector<std::string>{"CORVANE.INI: unchanged"});
    // An overwritten key is reported twice: among the written names and again on a line of its own
    // about the conflict. The names follow the order of the plan, so Timeout comes before
    // Server_Port.
    EXPECT_EQ(save_outcome_lines("CORVANE.INI",
                                 {{"T", KeyFate::Overwritten}, {"S", KeyFate::KeptFile}, {"P", KeyFate::Written}},
                                 names),
              (std::vector<std::string>{
                  "CORVANE.INI: wrote Timeout, Server_Port; kept the file's Stack (changed on disk; "
                  "`corvane ctl reload` applies it)",
                  "CORVANE.INI: Timeout changed on disk and in the server; wrote the server's value"}));
}

struct Replaced {
    int calls = 0;
};
Replaced g_replaced;

class SaveOverChangedFiles : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // The count starts anew for each test, but g_section_written does not; tests that look at
        // the saved section clear it themselves.
        g_replaced = Replaced{};
        host_->table.ReplaceIniSection = [](const char *section, const char *file) {
            g_replaced.calls++;
            // Put the section file's lines in place of [CorvaneP]'s, as the host does.
            std::ifstream in(file, std::ios::binary);
            std::stringstream body;
            body << in.rdbuf();
            // The text is just kept here. CORVANE.INI changes when a test calls saved_section().
            g_section_written = body.str();
            return 1;
        };
        // The table entry was changed after the base class had set up the host, so the host is
        // installed again.
        reinstall_host();
    }
    // Loads `section` as [CorvaneP] (and `profile` as POP3.PRO, `acl` as CORVANEP.ACL).
    void load(const std::string &section, const std::string &profile, const std::string &acl) {
        // All three files are in place before load_settings() runs, since their contents become
        // the state later saves compare with.
        write_ini(section);
        write("POP3.PRO", profile);
        write("CORVANEP.ACL", acl);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(load_settings(), 1);
        ::testing::internal::GetCapturedStdout();
        // Messages from loading are thrown away, so a test that searches the printed text finds
        // those of its saves.
        host_->prints.clear();
    }
    void write_ini(const std::string &section) { write("CORVANE.INI", "[GENERAL]\nMYNAME: host\n[CorvaneP]\n" + section); }
    // The section a save wrote, put into CORVANE.INI.
    std::string saved_section() {
        // Empty text means no save has replaced the section, and the file is left as it is.
        if (!g_section_written.empty())
            write_ini(g_section_written);
        return g_section_written;
    }
    static inline std::string g_section_written;
};

TEST_F(SaveOverChangedFiles, AHandEditIsKeptAndLaterSavesKeepIt) {
    g_section_written.clear();
    load("Timeout : 30\nStack : 32768\n", "Mark read : Y\nShow read : N\n", "1 10.0.0.1\n");
    // By hand while the server runs.
    write_ini("; edited\nTimeout : 120\nStack : 32768\n");
    write("POP3.PRO", "Mark read : Y\nShow read : Y\n");
    write("CORVANEP.ACL", "1 10.0.0.1\n1 10.0.0.2 ; by hand\n");
    // The inode numbers tell whether a save put a new file in place of the old one, even one with
    // the same contents.
    struct stat acl_before {}, profile_before {};
    ASSERT_EQ(stat(path("CORVANEP.ACL").c_str(), &acl_before), 0);
    ASSERT_EQ(stat(path("POP3.PRO").c_str(), &profile_before), 0);

    // The first save meets the edits and reports them as kept. The second must find nothing new
    // and say "unchanged", which shows that the first one took the edited values as the new state
    // to compare with.
    for (int save = 0; save < 2; ++save) {
        save_settings();
        EXPECT_EQ(g_replaced.calls, 0) << "the section was rewritten although the server changed nothing";
        EXPECT_EQ(read("CORVANE.INI"), "[GENERAL]\nMYNAME: host\n[CorvaneP]\n; edited\nTimeout : 120\nStack : 32768\n");
        EXPECT_EQ(read("POP3.PRO"), "Mark read : Y\nShow read : Y\n");
        EXPECT_EQ(read("CORVANEP.ACL"), "1 10.0.0.1\n1 10.0.0.2 ; by hand\n");
        struct stat acl_after {}, profile_after {};
        ASSERT_EQ(stat(path("CORVANEP.ACL").c_str(), &acl_after), 0);
        ASSERT_EQ(stat(path("POP3.PRO").c_str(), &profile_after), 0);
        EXPECT_EQ(acl_after.st_ino, acl_before.st_ino);
        EXPECT_EQ(profile_after.st_ino, profile_before.st_ino);
    }
    const std::string said = host_->printed();
    EXPECT_NE(said.find("CORVANE.INI: kept the file's Timeout (changed on disk; `corvane ctl reload` applies it)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("POP3.PRO: kept the file's Show read (changed on disk;"), std::string::npos) << said;
    EXPECT_NE(said.find("CORVANEP.ACL: kept the file's entries (changed on disk;"), std::string::npos) << said;
    EXPECT_NE(said.find("CORVANE.INI: unchanged\n"), std::string::npos) << said << " (the second save)";

    // A change of the server's own is written beside the kept edit.
    settings().server_port = 2110;
    save_settings();
    EXPECT_EQ(g_replaced.calls, 1);
    // The server still has 30 for Timeout, yet the edited 120 stays in the section, because the
    // server did not change that key. The new port is added as a line at the end.
    EXPECT_EQ(saved_section(), "; edited\nTimeout : 120\nStack : 32768\nServer_Port: 2110\n");
}

TEST_F(SaveOverChangedFiles, BothChangedWritesTheServersValueAndSaysSo) {
    g_section_written.clear();
    load("Timeout : 30\n", "Mark read : Y\nShow read : N\n", "1 10.0.0.1\n");
    write_ini("Timeout : 120\n");
    write("POP3.PRO", "Mark read : Y\nShow read : Y\n");
    write("CORVANEP.ACL", "1 10.0.0.2\n");
    ASSERT_EQ(settings().default_profile, PROFILE_MARK_READ);
    settings().timeout = 45;
    // For POP3.PRO this gives two server changes, Mark read and No delete, beside the Show read
    // edit on disk, so no line of that file was changed by both sides.
    settings().default_profile = PROFILE_NO_DELETE; // Mark read off, No delete on
    acl_add_legacy(settings().acl, "10.0.0.3", ACL_REFUSE);
    save_settings();
    EXPECT_EQ(saved_section(), "Timeout : 45\nMark_Read : 0\n");
    // Mark read and No delete changed in the server; Show read changed on disk only.
    EXPECT_EQ(read("POP3.PRO"), "Mark read: N\nShow read : Y\nNo delete : Y\n");
    EXPECT_EQ(read("CORVANEP.ACL"), "1 10.0.0.1\n1 10.0.0.3 10.255.255.3\n");
    const std::string said = host_->printed();
    for (const char *line : {"CORVANE.INI: wrote Mark_Read, Timeout\n",
                             "CORVANE.INI: Timeout changed on disk and in the server; wrote the server's value\n",
                             "CORVANEP.ACL: entries changed on disk and in the server; wrote the server's value\n",
                             "POP3.PRO: wrote Mark read, No delete; kept the file's Show read"})
        EXPECT_NE(said.find(line), std::string::npos) << line << " in " << said;
    // The file's Mark read line was still as loaded, so writing it is no conflict and must not be
    // reported as one.
    EXPECT_EQ(said.find("POP3.PRO: Mark read changed on disk"), std::string::npos) << said;
}

// A list replaced through the keyed interface by what CORVANEP.ACL holds already leaves the file
// alone; a save after it writes nothing either.
TEST_F(SaveOverChangedFiles, AnUnchangedConnectionListIsNotRewritten) {
    load("Timeout : 30\n", "", "1 10.0.0.1\n");
    struct stat before {};
    ASSERT_EQ(stat(path("CORVANEP.ACL").c_str(), &before), 0);
    write("COPY.ACL", "1 10.0.0.1\n");
    const std::string copy = path("COPY.ACL");
    // The size passed in counts the terminating NUL of the path, hence the + 1.
    EXPECT_EQ(config_set(0, 0, 0, "Config.acls_file", 0, copy.c_str(), CV_SIZE_WORD(CV_TRANSFER_FILE, copy.size() + 1)),
              1);
    save_settings();
    struct stat after {};
    ASSERT_EQ(stat(path("CORVANEP.ACL").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The inode check catches a file renamed into place, the time check a rewrite of the same
    // file.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_NE(host_->printed().find("CORVANEP.ACL: unchanged\n"), std::string::npos) << host_->printed();
}

// A keyed set of the value the file holds (what a reload does) makes the server and the file
// agree: the administrator's next edit of that line is the administrator's alone.
TEST_F(SaveOverChangedFiles, ASetToWhatTheFileHoldsIsNoLaterConflict) {
    g_section_written.clear();
    load("Timeout : 30\n", "Mark read : Y\n", "");
    write_ini("Timeout : 120\n");
    write("POP3.PRO", "Mark read : Y\nShow read : Y\n");
    const auto set = [](const char *name, const std::string &value) {
        return config_set(0, 0, 0, name, 0, value.c_str(),
                          CV_SIZE_WORD(CV_TRANSFER_TEXT, static_cast<uint32_t>(value.size() + 1)));
    };
    // Both sets bring the server to what the files say at this point, so the two agree from here
    // on.
    ASSERT_EQ(set("Config.timeout", "120"), 1);
    ASSERT_EQ(set("Config.default_profile", "3"), 1);
    // The second edit, from 120 to 200. Were the server still measured against the loaded 30, its
    // 120 would look like a change of its own and the save would overwrite the 200.
    write_ini("Timeout : 200\n");
    write("POP3.PRO", "Mark read : Y\nShow read : N\n");
    save_settings();
    // The server's values have not moved since the sets, so the section is not replaced and both
    // edits are kept.
    EXPECT_EQ(g_replaced.calls, 0);
    EXPECT_EQ(read("CORVANE.INI"), "[GENERAL]\nMYNAME: host\n[CorvaneP]\nTimeout : 200\n");
    EXPECT_EQ(read("POP3.PRO"), "Mark read : Y\nShow read : N\n");
    const std::string said = host_->printed();
    EXPECT_NE(said.find("CORVANE.INI: kept the file's Timeout"), std::string::npos) << said;
    EXPECT_NE(said.find("POP3.PRO: kept the file's Show read"), std::string::npos) << said;
}

} // namespace
} // namespace cp::test
