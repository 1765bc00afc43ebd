// Host objects: console values and commands, session items, property handles, and the
// routing of configuration objects and control requests to the registered class handlers.
#include <gtest/gtest.h>

#include <regex>

#include <cstring>
#include <string>

#include "host_classes.h"
#include "host_objects.h"
#include "host_tables.h"

namespace {

// The handlers below overwrite g_seen at each call, so it holds just the latest one. A test has to
// look at it right after the request it wants to check, before another request replaces it.
struct Seen {
    std::string name;
    uint64_t size_word = 0;
    std::string data;
} g_seen;

// Stands in for a module's get handler. It records the request before deciding, so a refused name
// is captured too. A known name fills the buffer and answers 1; another name answers -9 and leaves
// the buffer alone. Names are compared with their case.
int test_get(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, void *buffer, uint64_t size_word) {
    g_seen = {name, size_word, {}};
    if (std::strcmp(name, "Config.timeout") == 0) {
        int32_t v = 30;
        std::memcpy(buffer, &v, 4);
        return 1;
    }
    if (std::strcmp(name, "Config.interface") == 0) {
        std::strcpy(static_cast<char *>(buffer), "127.0.0.1");
        return 1;
    }
    return -9;
}

// The value is read as text up to its NUL, whatever length the size word gives. The size word is
// kept separately, so tests can check what the host passed on. Any name that starts with "Config."
// is accepted.
int test_set(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, const void *data, uint64_t size_word) {
    g_seen = {name, size_word, std::string(static_cast<const char *>(data))};
    return std::strncmp(name, "Config.", 7) == 0 ? 1 : -9;
}

// Case is ignored here, unlike in test_get, so "Config.save" counts as "Config.Save". Other
// commands answer -12, a value the tests can tell from the -9 of an unknown name.
int test_command(intptr_t, intptr_t, intptr_t, const char *command, intptr_t, intptr_t, intptr_t, intptr_t,
                 intptr_t, intptr_t) {
    g_seen = {command, 0, {}};
    return strcasecmp(command, "Config.Save") == 0 ? 1 : -12;
}

// Builds a descriptor that registration accepts, with the same text as object and class name.
// Zeroing it first leaves every handler slot empty and, as the copies stop one byte short of each
// field, keeps the names NUL-terminated. Tests then spoil one field or fill the slots they need.
ClassDescriptor descriptor(const char *name) {
    ClassDescriptor d{};
    d.magic = 0x80005;
    d.size = sizeof d;
    d.options = 0x80;
    std::strncpy(d.object_name, name, sizeof d.object_name - 1);
    std::strncpy(d.class_name, name, sizeof d.class_name - 1);
    return d;
}

// Each bad descriptor differs from a good one in a single field, so the refusal can be put down to
// that field. The lookup by name then shows that a refused class was not entered in spite of the
// 0.
TEST(ObjectClasses, RegistrationChecksTheDescriptor) {
    ClassDescriptor bad = descriptor("BADMAGIC");
    bad.magic = 0x12345;
    EXPECT_EQ(host::ob_RegisterObjectClass(&bad), 0);
    ClassDescriptor small = descriptor("BADSIZE");
    small.size = 100;
    EXPECT_EQ(host::ob_RegisterObjectClass(&small), 0);
    EXPECT_EQ(host::ob_RegisterObjectClass(nullptr), 0);
    EXPECT_EQ(host::classes_find("BADMAGIC"), 0);
    EXPECT_EQ(host::ob_DefaultClassHandler(1, 1, 5), 0);
}

// A class may register with no handlers at all; the lack shows only when a request needs one. The
// call then returns false with an error text, which differs from a handler that ran and answered a
// negative code.
TEST(ObjectClasses, EmptyHandlersAnswerAClearError) {
    ClassDescriptor d = descriptor("CORVANEP");
    ASSERT_GE(host::ob_RegisterObjectClass(&d), 1);
    std::string text, error;
    int code = 0;
    EXPECT_FALSE(host::config_get_text("Config.interface", text, code, error));
    EXPECT_NE(error.find("no get handler"), std::string::npos) << error;
    EXPECT_FALSE(host::config_command("Config.Save", code, error));
    EXPECT_NE(error.find("no command handler"), std::string::npos) << error;
}

// Registers CORVANEP again before each test. Other tests register the same name with other
// handlers, so the routing tests rely on the newest registration being the one in use.
class ConfigRouting : public ::testing::Test {
protected:
    void SetUp() override {
        ClassDescriptor d = descriptor("CORVANEP");
        // The slot number decides the role: 6 gets a value, 8 sets one and 10 runs a command. The
        // casts switch off the compiler's check of the signatures, so the parameter lists of the
        // test handlers must be kept in step with the way the host calls each slot.
        d.handlers[6] = reinterpret_cast<ClassHandler>(test_get);
        d.handlers[8] = reinterpret_cast<ClassHandler>(test_set);
        d.handlers[10] = reinterpret_cast<ClassHandler>(test_command);
        class_id = host::ob_RegisterObjectClass(&d);
        ASSERT_GE(class_id, 1);
        std::memset(d.handlers, 0, sizeof d.handlers); // the host keeps its own copy
    }
    int class_id = 0;
};

TEST_F(ConfigRouting, ControlRequestsReachTheLatestClassHandlers) {
    EXPECT_EQ(host::classes_default(), class_id);
    std::string text, error;
    int code = 0;
    int32_t value = 0;
    ASSERT_TRUE(host::config_get_int("Config.timeout", value, code, error)) << error;
    EXPECT_EQ(code, 1);
    EXPECT_EQ(value, 30);
    // An int travels as 4 raw bytes without the text flag.
    EXPECT_EQ(g_seen.size_word, CV_SIZE_WORD(0, 4));

    ASSERT_TRUE(host::config_get_text("Config.interface", text, code, error)) << error;
    EXPECT_EQ(text, "127.0.0.1");

    ASSERT_TRUE(host::config_set_text("Config.server_port", "2110", code, error)) << error;
    EXPECT_EQ(code, 1);
    EXPECT_EQ(g_seen.data, "2110");
    EXPECT_EQ(g_seen.size_word, CV_SIZE_WORD(CV_TRANSFER_TEXT, 5)) << "text transfer, NUL counted";

    // The call returns true because the handler was reached; its refusal is in the code. False is
    // kept for requests that no handler took, or for a save that reported a problem.
    ASSERT_TRUE(host::config_get_text("Config.nonsense", text, code, error));
    EXPECT_EQ(code, -9);
    ASSERT_TRUE(host::config_command("Config.Save", code, error));
    EXPECT_EQ(code, 1);
}

TEST_F(ConfigRouting, ConfigObjectRoutesKeyedCallsAndCommands) {
    cv_object config = 0;
    // The name is given in lower case here, while the class was registered as "CORVANEP".
    ASSERT_EQ(host::ob_OpenConfigObject("corvanep", "CORVANEP", &config, 0, 0), 1);
    int32_t value = 0;
    EXPECT_EQ(host::ob_GetObjectInt(config, "Config.timeout", &value), 1);
    EXPECT_EQ(value, 30);
    char buffer[64] = {};
    EXPECT_EQ(host::ob_GetObjectString(config, "Config.interface", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "127.0.0.1");
    // For a string the size word carries the text flag and the whole room of the caller's buffer,
    // 64, not the length of the answer.
    EXPECT_EQ(g_seen.size_word, CV_SIZE_WORD(CV_TRANSFER_TEXT, 64));
    EXPECT_EQ(host::ob_SetObjectValue(config, "Config.logfile", 0, "x.log", CV_SIZE_WORD(CV_TRANSFER_TEXT, 0)), 1);
    EXPECT_EQ(g_seen.size_word, CV_SIZE_WORD(CV_TRANSFER_TEXT, 0)) << "the size word goes through unchanged";
    int32_t port = 2110;
    EXPECT_EQ(host::ob_SetObjectInt(config, "Config.server_port", port), 1);
    EXPECT_EQ(g_seen.size_word, CV_SIZE_WORD(0, 4));
    // The spelling "Config.save" reaches the handler, which ignores case. The -12 for the next
    // command is the handler's own answer, handed back unchanged.
    EXPECT_EQ(host::ob_ObjectCommand(config, "Config.save", nullptr, 0, 0, 0, 0), 1);
    EXPECT_EQ(host::ob_ObjectCommand(config, "Config.Reload", nullptr, 0, 0, 0, 0), -12);
    host::ob_ReleaseObject(config);
    // The result is 0, neither the handler's 1 nor its -9, so the request ended in the host
    // without reaching the class.
    EXPECT_EQ(host::ob_GetObjectInt(config, "Config.timeout", &value), 0) << "released";
    cv_object none = 0;
    EXPECT_EQ(host::ob_OpenConfigObject("NOSUCHCLASS", "X", &none, 0, 0), 0);
}

// A save keeps its "done" code, but what failed on the way (reported through the host's
// system log or met by ReplaceIniSection) reaches the one who asked and the console.
const char *g_save_problem = nullptr;

// Acts like a module whose save goes wrong halfway: it reports the problem through the host's own
// function table and still answers 1. The host can learn of the failure only by noting messages
// logged while the command runs.
int saving_command(intptr_t, intptr_t, intptr_t, const char *command, intptr_t, intptr_t, intptr_t, intptr_t,
                   intptr_t, intptr_t) {
    if (strcasecmp(command, "Config.Save") != 0)
        return -12;
    if (g_save_problem)
        host::tables_build()->LogSystemMessage(14700, 5, g_save_problem);
    return 1;
}

// The order of the cases matters: a clean save, a failed one, then a clean one again. The third
// shows that the problem noted during the second is not carried over into the next save.
TEST(ConfigSave, AFailedPartIsReportedBesideTheCode) {
    ClassDescriptor d = descriptor("CORVANEP");
    d.handlers[10] = reinterpret_cast<ClassHandler>(saving_command);
    ASSERT_GE(host::ob_RegisterObjectClass(&d), 1);
    const std::string problem = "CorvaneP: cannot create '/base/CPCONFIG.$$$' while saving the settings (No space left "
                                "on device)";
    struct Case {
        const char *label;
        const char *problem;
        bool ok;
    } cases[] = {{"saved", nullptr, true}, {"a part failed", problem.c_str(), false}, {"saved again", nullptr, true}};
    for (const auto &c : cases) {
        g_save_problem = c.problem;
        std::string error;
        int code = 0;
        // Google Test allows one capture per stream at a time, so each pass must collect both
        // streams before the next one starts, even the stderr text that nobody looks at.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(host::config_command("Config.Save", code, error), c.ok) << c.label;
        std::string console = testing::internal::GetCapturedStdout();
        (void)testing::internal::GetCapturedStderr();
        // The two results part ways here: config_command returns false for the failed save, while
        // the code is still the 1 that the handler answered.
        EXPECT_EQ(code, 1) << c.label << ": the module's code stays";
        if (c.ok) {
            EXPECT_EQ(error, "") << c.label;
            EXPECT_EQ(console.find("not saved"), std::string::npos) << c.label << ": " << console;
        } else {
            EXPECT_EQ(error, "settings not saved: " + problem) << c.label;
            EXPECT_NE(console.find("[main] Settings not saved: " + problem + "\n"), std::string::npos) << console;
        }
    }
    // Through the configuration object (the property sheet's save): the code as answered, the
    // failure on the console.
    cv_object config = 0;
    ASSERT_EQ(host::ob_OpenConfigObject("corvanep", "CORVANEP", &config, 0, 0), 1);
    g_save_problem = problem.c_str();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // This route returns nothing but the handler's code and has no error text, so the console line
    // is the only sign of the failure.
    EXPECT_EQ(host::ob_ObjectCommand(config, "Config.Save", nullptr, 0, 0, 0, 0), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Settings not saved: " + problem), std::string::npos);
    (void)testing::internal::GetCapturedStderr();
    host::ob_ReleaseObject(config);
    // A system message outside a save is no save's problem.
    g_save_problem = nullptr;
    testing::internal::CaptureStderr();
    // Logged while no command runs. The clean save that follows must succeed, which it would not
    // if the host kept this message and charged it to the next save.
    host::tables_build()->LogSystemMessage(14700, 5, "CorvaneP: Critical error renaming file 'x'");
    (void)testing::internal::GetCapturedStderr();
    std::string error;
    int code = 0;
    EXPECT_TRUE(host::config_command("Config.Save", code, error)) << error;
}

TEST(ConsoleObjects, PropertiesCommandsAndSessionItems) {
    cv_object console = 0;
    ASSERT_EQ(host::ob_CreateObject("CCONSOLE", "CCONSOLE", &console, 0), 1);
    ASSERT_NE(console, 0u);
    cv_object props = 0;
    ASSERT_EQ(host::ob_OpenObjectProperties(console, &props), 1);
    // The size counts the NUL: "Corvane POP3 Server" has 19 characters, so 20 is passed.
    EXPECT_EQ(host::ob_SetObjectValue(props, "Title", 0, "Corvane POP3 Server", 20), 1);
    int32_t type = 3;
    EXPECT_EQ(host::ob_SetObjectValue(props, "ConsoleType", 0, &type, 4), 1);
    // Closing the handle ends writing through it but keeps what was set: the reads below find
    // Title and ConsoleType on the console object itself.
    host::ob_CloseObjectProperties(console, props);
    EXPECT_EQ(host::ob_SetObjectValue(props, "Owner", 0, "x", 2), 0) << "closed property handle";

    char text[8] = {};
    // Eight bytes hold seven characters and the NUL, so the title is cut after "Corvane". The
    // answer is still 1; a caller cannot tell from it that text was lost.
    EXPECT_EQ(host::ob_GetObjectString(console, "Title", text, sizeof text), 1);
    EXPECT_STREQ(text, "Corvane") << "cut to the buffer, NUL-terminated";
    int32_t got = 0;
    EXPECT_EQ(host::ob_GetObjectInt(console, "ConsoleType", &got), 1);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(host::ob_GetObjectInt(console, "Missing", &got), 0);

    int32_t pause = 3;
    EXPECT_EQ(host::ob_ObjectCommand(console, "SetPause", &pause, 4, 0, 0, 0), 1);
    EXPECT_EQ(host::objects_pause_value(console), 3);
    EXPECT_EQ(host::ob_ObjectCommand(console, "CreateDisplay", nullptr, 0, 0, 0, 0), 1);
    EXPECT_EQ(host::ob_ObjectCommand(console, "Bogus", nullptr, 0, 0, 0, 0), 0);

    cv_object item = 0;
    // A child created under the console is what objects_sessions lists as a session. The test
    // takes the newest from the end of the list.
    ASSERT_EQ(host::ob_CreateChildObject(console, "", "CONSOLE", &item, 0), 1);
    EXPECT_EQ(host::ob_SetObjectValue(item, "Username", 0, "[Not-logged-in]", 16), 1);
    EXPECT_EQ(host::ob_SetObjectValue(item, "IPAddress", 0, "127.0.0.1", 10), 1);
    // A value whose size leaves out the NUL is still read within its size.
    EXPECT_EQ(host::ob_SetObjectValue(item, "StartTime", 0, "Jan  1 00:00:00 2024XXXX", 20), 1);
    // This is a local snapshot, and s below refers into it. It has to live until the session
    // number is used in the expected output, and it does not follow later changes, which is why
    // the count is asked for anew further down.
    auto sessions = host::objects_sessions();
    ASSERT_FALSE(sessions.empty());
    const host::SessionItem &s = sessions.back();
    EXPECT_EQ(s.username, "[Not-logged-in]");
    EXPECT_EQ(s.ip_address, "127.0.0.1");
    // The date is exactly 20 characters long, the size passed in, so the stored text stops just
    // before the XXXX.
    EXPECT_EQ(s.start_time, "Jan  1 00:00:00 2024");

    testing::internal::CaptureStdout();
    const char line[] = "User bob, (2) 1 messages, 10 bytes\n";
    EXPECT_EQ(host::ob_ObjectCommand(item, "Print", line, sizeof line, 0, 0, 0), 1);
    const char main_line[] = "Session limit (100) reached - refusing connection.\n";
    EXPECT_EQ(host::ob_ObjectCommand(0, "Print", main_line, sizeof main_line, 0, 0, 0), 1);
    // Three bytes with no NUL: the size alone tells where the text ends. The expected output also
    // shows a newline added to this line, while the two texts that bring their own get no second
    // one.
    const char unterminated[] = {'a', 'b', 'c'};
    EXPECT_EQ(host::ob_ObjectCommand(console, "Print", unterminated, sizeof unterminated, 0, 0, 0), 1);
    // Each line starts with its time; no connection was accepted here, so no address is known.
    std::string out = std::regex_replace(testing::internal::GetCapturedStdout(),
                                         std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ",
                                                    std::regex::multiline), "");
    // An item's print carries its session number, and a dash where the address would be. Object 0
    // and the console object both print as [main].
    EXPECT_EQ(out, "[session " + std::to_string(s.number) + " -] User bob, (2) 1 messages, 10 bytes\n"
                   "[main] Session limit (100) reached - refusing connection.\n[main] abc\n");

    EXPECT_EQ(host::ob_ObjectCommand(item, "UPDATE", nullptr, 0, 0, 0, 0), 1);
    size_t before = host::objects_sessions().size();
    host::ob_DestroyObject(item);
    EXPECT_EQ(host::objects_sessions().size(), before - 1);
    host::ob_ReleaseObject(console);
    EXPECT_EQ(host::ob_CreateObject("NOCLASS", "x", &console, 0), 0);
}

} // namespace
