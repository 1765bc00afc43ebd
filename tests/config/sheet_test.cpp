// The configuration sheet driven as the console drives it: the module's page handlers run on
// a "host thread" inside the UI library's modal loop, the test posts the browser's forms, and
// the configuration object routes every keyed call to the module's own handlers. Checks the
// order and values of what the pages store, and the save after OK and after Cancel.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "config/acl.h"
#include "config/config_keyed.h"
#include "config/ui/config_ui.h"
#include "tests/config/config_fixture.h"
#include "wkui_console.h"

namespace cp::test {
namespace {

// Runs the property sheet on a second thread while the test plays the browser, posting forms and
// searching the rendered HTML. The fake configuration object logs stores, commands and the release
// in g_calls and passes gets and sets on to config_get and config_set, so a test can check both
// the order of calls and the resulting settings(). SheetTest installs the fakes and attaches the
// console. g_calls has no lock: tests touch it after a post has completed or the sheet has ended.
constexpr cv_object kObject = 0x77;
std::vector<std::string> g_calls; // "set NAME=VALUE", "command NAME", in order
bool g_open_fails = false;
int g_help_topic = 0;

// On failure *out is left untouched, and nothing is logged in either case, so a refused open
// leaves g_calls empty.
int OpenConfigObject(const char *, const char *, cv_object *out, int, intptr_t) {
    if (g_open_fails)
        return 0;
    *out = kObject;
    return 1;
}
int GetObjectInt(cv_object, const char *name, int32_t *value) {
    return config_get(0, 0, 0, name, 0, value, CV_SIZE_WORD(0, sizeof *value));
}
int GetObjectString(cv_object, const char *name, char *buffer, uint64_t size) {
    // The upper 32 bits of size carry the transfer kind and the lower 32 the buffer length. A
    // plain size of 260 has kind 0, which is passed on as CV_TRANSFER_TEXT with length 260.
    const uint32_t kind = static_cast<uint32_t>(size >> 32);
    return config_get(0, 0, 0, name, 0, buffer,
                      CV_SIZE_WORD(kind ? kind : CV_TRANSFER_TEXT, static_cast<uint32_t>(size)));
}
int SetObjectInt(cv_object, const char *name, int32_t value) {
    g_calls.push_back(std::string("set ") + name + "=" + std::to_string(value));
    return config_set(0, 0, 0, name, 0, &value, CV_SIZE_WORD(0, sizeof value));
}
// Logs data as a C string, so it must be non-null and end in NUL. The size word goes on unchanged,
// with its transfer kind still in it.
int SetObjectValue(cv_object, const char *name, int, const void *data, uint64_t size) {
    g_calls.push_back(std::string("set ") + name + "=" + static_cast<const char *>(data));
    return config_set(0, 0, 0, name, 0, data, size);
}
// Only logs. "Config.Save" writes no file here, so any file a test finds after OK was written
// while the pages applied their values.
int ObjectCommand(cv_object, const char *command, const void *, uint64_t, int, int, int) {
    g_calls.push_back(std::string("command ") + command);
    return 1;
}
void ReleaseObject(cv_object) { g_calls.push_back("release"); }
std::string g_temp_dir; // where the host's temporary files go; empty: the host makes none
int RunHostUtility(int id, void *buffer, intptr_t arg) {
    if (id == HOST_UTILITY_HELP)
        g_help_topic = static_cast<int>(arg);
    // With no directory set this reports success but leaves the buffer as it was. Otherwise
    // mkstemp creates the file and fills in the name; only the name is handed over, so the
    // descriptor is closed and the caller has to delete the file. The buffer must hold 260 bytes.
    if (id == HOST_UTILITY_TEMPFILE) {
        if (g_temp_dir.empty())
            return 1;
        std::string name = g_temp_dir + "/CPXXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0)
            return 0;
        close(fd);
        std::snprintf(static_cast<char *>(buffer), 260, "%s", name.c_str());
    }
    return 1;
}

class SheetTest : public ConfigTest {
  protected:
    // The globals outlive a test, so each one is put back first. The object and table entries are
    // all replaced before reinstall_host(), and the console is attached last.
    void SetUp() override {
        ConfigTest::SetUp();
        g_calls.clear();
        g_open_fails = false;
        g_help_topic = 0;
        g_temp_dir.clear();
        host_->objects.OpenConfigObject = OpenConfigObject;
        host_->objects.GetObjectInt = GetObjectInt;
        host_->objects.GetObjectString = GetObjectString;
        host_->objects.SetObjectInt = SetObjectInt;
        host_->objects.SetObjectValue = SetObjectValue;
        host_->objects.ObjectCommand = ObjectCommand;
        host_->objects.ReleaseObject = ReleaseObject;
        host_->table.RunHostUtility = RunHostUtility;
        reinstall_host();
        // The host's message loop: nothing of its own to run.
        wkui::attach({[](int ms) {
                          // Sleeps at most 5 ms whatever wait is asked for, so a posted form is
                          // not held up by a long one.
                          std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
                          return true;
                      },
                      [] {}});
    }
    void TearDown() override {
        wkui::detach();
        ConfigTest::TearDown();
    }

    // Starts the sheet on its own thread and waits until it shows.
    std::future<int> open() {
        // launch::async forces a real thread, since the sheet blocks until it is closed. The
        // future's destructor waits for that thread, so a test has to close the sheet before it
        // returns.
        auto sheet = std::async(std::launch::async, [] { return run_property_sheet(); });
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
        EXPECT_TRUE(wkui::wait_ready(5000));
        return sheet;
    }

    // A hidden field of the shown window's form ("frame": its id, "revision": the state it
    // was made for).
    static std::string hidden(const std::string &name) {
        std::string html = wkui::render("/sheet", {});
        const std::string before = "name=\"" + name + "\" value=\"";
        size_t at = html.find(before);
        EXPECT_NE(at, std::string::npos) << name;
        at += before.size();
        return html.substr(at, html.find('"', at) - at);
    }

    // Posts the shown page's form as a browser would: `values` are its fields (checks that are
    // absent are unchecked), plus the action.
    static void post(int page, wkui::Form values, const std::string &action) {
        values.emplace_back("frame", hidden("frame"));
        values.emplace_back("revision", hidden("revision"));
        values.emplace_back("page", std::to_string(page));
        values.emplace_back("action", action);
        ASSERT_EQ(wkui::post(values, 5000), wkui::PostResult::Done) << action;
    }
};

// The General page's fields as shown for the default settings, with `changes` applied.
wkui::Form general_form(std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> fields = {
        {"c107", "110"}, {"c110", "600"}, {"c108", ""},  {"k111", "1"}, {"k102", "1"},
        {"k103", "1"},   {"c115", ""},    {"c116", ""},
    };
    // The marker "<absent>" drops a field altogether, which is how a browser sends an unchecked
    // box. An empty string instead sends the field with an empty value.
    for (auto &[k, v] : changes) {
        if (v == "<absent>")
            fields.erase(k);
        else
            fields[k] = v;
    }
    return {fields.begin(), fields.end()};
}

TEST_F(SheetTest, GeneralApplyStoresInOrderThenSaves) {
    auto sheet = open();
    std::string html = wkui::render("/sheet", {});
    EXPECT_NE(html.find("Corvane POP3 Server"), std::string::npos);
    post(0, general_form({{"c107", "abc"}, {"c110", "45"}, {"k103", "<absent>"}, {"k104", "1"}}), "ok");
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(sheet.get(), 1);

    const std::vector<std::string> want = {
        "set Config.server_port=abc",        // as typed: the module reads it as 0
        "set Config.timeout=45",
        "set Config.new_uids=0",
        "set Config.no_nul_passwords=1",
        // interface not edited: not stored
        "set Config.default_profile=7",      // 0x02 mark read, 0x01 (103 clear), 0x04 status
        "command Print",                     // what the POP3.PRO write did
        "set Config.logfile=",
        "set Config.session_logging=",
        "set Config.session_logmode=0",
        "command Config.Save",
        "release",
    };
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(settings().default_profile, 7u);
    // POP3.PRO in the page's five-line form, from the stored value.
    EXPECT_EQ(read("POP3.PRO"),
              "Mark read : Y\nShow read : Y\nShow status : Y\nNo delete : N\nDelete is final : N\n");
}

TEST_F(SheetTest, EditedInterfaceIsStoredCancelStillSaves) {
    auto sheet = open();
    post(0, general_form({{"c108", "192.0.2.7"}}), "ok");
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "set Config.interface=192.0.2.7"), g_calls.end());

    g_calls.clear();
    auto again = open();
    // The typed 99 must not be stored. Cancel skips the pages' stores, but the save command and
    // the release still follow, and the result is 1 as for OK.
    post(0, general_form({{"c110", "99"}}), "cancel");
    ASSERT_EQ(again.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(again.get(), 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"command Config.Save", "release"}));
}

TEST_F(SheetTest, SslPageShowsPort995AndStoresItHelpTopics) {
    auto sheet = open();
    post(0, general_form({}), "help");
    EXPECT_EQ(g_help_topic, kHelpGeneral);
    post(0, general_form({}), "tab2");
    std::string html = wkui::render("/sheet", {});
    EXPECT_NE(html.find("id=\"c152\" name=\"c152\" value=\"995\""), std::string::npos);
    // Control ids belong to a page: c110 is the certificate field here but the timeout on the
    // General page.
    post(2, {{"k101", "1"}, {"c152", "995"}, {"c110", "/typed.pem"}}, "help");
    EXPECT_EQ(g_help_topic, kHelpSsl);
    g_calls.clear();
    post(2, {{"k101", "1"}, {"c152", "995"}, {"c110", "/typed.pem"}}, "ok");
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Both shown pages apply, in page order; the certificate field typed by hand is not stored.
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "set Config.ssl_mode=1"), g_calls.end());
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "set Config.ssld_port=995"), g_calls.end());
    for (const std::string &call : g_calls)
        EXPECT_EQ(call.find("ssl_certfile"), std::string::npos) << call;
    EXPECT_EQ(settings().ssld_port, 995);
}

TEST_F(SheetTest, ConnectionPageStoresTheAliasFileNameOnlyWhenShown) {
    const char name[] = "A&\"B.COR";
    // A text transfer with length 0: the whole name must still be stored, as the rendered field
    // shows.
    ASSERT_EQ(config_set(0, 0, 0, "Config.popalias_file", 0, name, CV_SIZE_WORD(CV_TRANSFER_TEXT, 0)), 1);
    auto sheet = open();
    post(0, general_form({}), "tab1");
    std::string html = wkui::render("/sheet", {});
    EXPECT_NE(html.find("id=\"c111\" name=\"c111\" value=\"A&amp;&quot;B.COR\""), std::string::npos) << html;
    EXPECT_EQ(html.find("IP Address or range,174"), std::string::npos) << "the list template is not shown";
    post(1, {{"c111", "ALIASES.TXT"}}, "ok");
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "set Config.popalias_file=ALIASES.TXT"), g_calls.end());

    g_calls.clear();
    auto again = open();
    post(0, general_form({}), "ok");
    ASSERT_EQ(again.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    for (const std::string &call : g_calls)
        EXPECT_EQ(call.find("popalias"), std::string::npos) << "a page never shown applies nothing: " << call;
}

TEST_F(SheetTest, ConnectionPageListFromTheModuleAndBackWholeOnApply) {
    g_temp_dir = path("scratch");
    std::filesystem::create_directory(g_temp_dir);
    write("CORVANEP.ACL", "1 10.0.0.9 10.0.0.1; first <b>\n0 127.0.0.5\n");
    ASSERT_EQ(acl_load(settings().acl, "CORVANEP.ACL"), 1);
    auto sheet = open();
    post(0, general_form({}), "tab1");
    std::string html = wkui::render("/sheet", {});
    EXPECT_NE(html.find("aria-selected=\"true\" aria-label=\"10.0.0.1 - 10.0.0.9: Refuse\""), std::string::npos)
        << html;
    EXPECT_NE(html.find("id=\"s180\">first &lt;b&gt;</p>"), std::string::npos) << html;
    EXPECT_TRUE(std::filesystem::is_empty(g_temp_dir)) << "the copy of the list is deleted";

    // The second row selected: its (empty) comment; then an entry added on a scratch copy.
    post(1, {{"c111", ""}}, "row100-2");
    html = wkui::render("/sheet", {});
    EXPECT_NE(html.find("id=\"s180\"></p>"), std::string::npos) << html;
    EXPECT_NE(html.find("aria-selected=\"true\" aria-label=\"127.0.0.5: Allow\""), std::string::npos) << html;
    post(1, {{"c111", ""}}, "click120");
    EXPECT_NE(wkui::render("/sheet", {}).find("Edit connection control entry"), std::string::npos);
    // The to-address "10.0" is too short, so the entry is refused and the next post still finds
    // the dialog open.
    post(0, {{"c101", "10.0.0.300"}, {"c102", "10.0"}, {"c103", "x"}, {"r", "201"}}, "click1");
    EXPECT_FALSE(wkui::take_notice().empty()) << "a short to-address: the beep, the dialog stays";
    post(0, {{"c101", "10.0.0.300"}, {"c102", ""}, {"c103", "x\r\n0 10.9.9.9"}, {"r", "201"}}, "click1");
    EXPECT_NE(wkui::render("/sheet", {}).find("10.0.0.44: Refuse"), std::string::npos);
    g_calls.clear();
    post(1, {{"c111", "ALIASES.TXT"}}, "ok");
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // The page's calls, after those of the General page: the list, then the alias file name.
    auto acl = std::find_if(g_calls.begin(), g_calls.end(),
                            [](const std::string &c) { return c.rfind("set Config.acls_file=", 0) == 0; });
    // Stops the test before the iterator is dereferenced; the same goes for the check on acl + 1
    // below.
    ASSERT_NE(acl, g_calls.end());
    // Only the start of the name is compared, because mkstemp picks the rest.
    EXPECT_EQ(acl->rfind("set Config.acls_file=" + g_temp_dir + "/CP", 0), 0u) << *acl;
    ASSERT_NE(acl + 1, g_calls.end());
    EXPECT_EQ(*(acl + 1), "set Config.popalias_file=ALIASES.TXT");
    EXPECT_EQ(read("CORVANEP.ACL"), "1 10.0.0.1 10.0.0.9; first <b>\n0 127.0.0.5\n1 10.0.0.44; x  0 10.9.9.9\n");
    EXPECT_EQ(settings().acl.entries()->size(), 3u) << "the module's list replaced at once";
    EXPECT_TRUE(std::filesystem::is_empty(g_temp_dir)) << "the temporary file of Apply is deleted";
}

// Null and empty differ for this setting, so posting the field back empty must leave the null in
// place and store nothing.
TEST_F(SheetTest, AnUnsetAliasFileNameStaysUnset) {
    ASSERT_EQ(settings().popalias_file, nullptr) << "the default: POPALIAS.COR in the base directory";
    auto sheet = open();
    post(0, general_form({}), "tab1");
    post(1, {{"c111", ""}}, "ok");
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(settings().popalias_file, nullptr) << "an empty name would turn aliasing off";
    for (const std::string &call : g_calls)
        EXPECT_EQ(call.find("popalias"), std::string::npos) << call;
}

TEST_F(SheetTest, BrowseStoresAtOnceAndRemembersTheDirectory) {
    // The remembered directory outlives a sheet, so one left by earlier use would spoil the check
    // on last_directory() below.
    reset_last_directory();
    write("server.pem", "x");
    // Resolves links in the path; canonical throws if the file does not exist, so the file is
    // written first.
    const std::string chosen = std::filesystem::canonical(path("server.pem")).string();
    auto sheet = open();
    post(0, general_form({}), "tab2");
    post(2, {{"c152", "995"}}, "click120");
    // The chooser is on top now; it starts without a directory of its own.
    EXPECT_NE(wkui::render("/sheet", {}).find("Select file"), std::string::npos);
    post(0, {{"name", chosen}}, "ok");
    EXPECT_EQ(settings().ssl_certfile ? std::string(settings().ssl_certfile) : "", chosen) << "stored before OK";
    // The path had no directory part before, so its directory is the last directory now.
    EXPECT_EQ(std::string(last_directory()), std::filesystem::path(chosen).parent_path().string());
    EXPECT_NE(wkui::render("/sheet", {}).find("value=\"" + chosen + "\""), std::string::npos);
    post(2, {{"c152", "995"}}, "cancel");
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(std::string(settings().ssl_certfile), chosen) << "Cancel keeps what Browse stored";
}

TEST_F(SheetTest, AFormMadeForAnEarlierStateIsStale) {
    auto sheet = open();
    wkui::Form old = general_form({{"c110", "99"}});
    old.emplace_back("frame", hidden("frame"));
    old.emplace_back("revision", hidden("revision"));
    old.emplace_back("page", "0");
    wkui::Form tab = old;
    tab.emplace_back("action", "click104");
    ASSERT_EQ(wkui::post(tab, 5000), wkui::PostResult::Done);
    // The same form again (a second tab showing the page as it was): not used.
    old.emplace_back("action", "ok");
    EXPECT_EQ(wkui::post(old, 5000), wkui::PostResult::Stale);
    EXPECT_EQ(sheet.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "still open";
    for (const std::string &call : g_calls)
        EXPECT_EQ(call.find("timeout"), std::string::npos) << "nothing of the stale form was stored: " << call;
    post(0, general_form({}), "cancel");
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(SheetTest, ConsoleGoneClosesAsCancelledAndSaves) {
    auto sheet = open();
    // Closes the sheet with no form posted. The log must match that of the Cancel button.
    wkui::cancel_all();
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(sheet.get(), 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"command Config.Save", "release"}));
}

// A thread waiting on its own condition variable is woken by the observer when the host's
// thread opens the sheet's window, lets it wait for the browser and closes it; nothing
// else notifies that condition variable.
TEST_F(SheetTest, ObserverWakesAWaiterWhenTheWindowOpensWaitsAndCloses) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<bool, bool>> seen; // (active, ready) at each call
    wkui::set_observer([&] {
        bool active = wkui::active(), ready = wkui::ready();
        std::lock_guard lock(mutex);
        seen.emplace_back(active, ready);
        changed.notify_all();
    });
    auto sheet = std::async(std::launch::async, [] { return run_property_sheet(); });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return wkui::ready(); }));
    }
    wkui::cancel_all();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5),
                                     [&] { return !seen.empty() && !seen.back().first; }));
    }
    ASSERT_EQ(sheet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(sheet.get(), 1);
    wkui::set_observer({});
    std::lock_guard lock(mutex);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(true, false)) << "opened, not yet waiting";
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(true, true)), seen.end()) << "waiting";
    EXPECT_EQ(seen.back(), std::make_pair(false, false)) << "closed";
}

TEST_F(SheetTest, NoConfigurationObjectNoSheet) {
    g_open_fails = true;
    // Called on the test's own thread, since no window opens and the call returns at once. With no
    // object opened there is also nothing to release.
    EXPECT_EQ(run_property_sheet(), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(wkui::active());
    EXPECT_FALSE(wkui::take_notice().empty()) << "the beep";
}

TEST_F(SheetTest, NoConsoleAttachedNoSaveButTheObjectIsReleased) {
    // The object is opened before the missing console is noticed, so it still has to be released.
    // Unlike Cancel, no save command is sent, though the result is again 1.
    wkui::detach();
    EXPECT_EQ(run_property_sheet(), 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"release"}));
}

} // namespace
} // namespace cp::test
