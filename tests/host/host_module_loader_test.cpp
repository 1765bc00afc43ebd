// The module loader refuses a shared object that lacks any of the seven exports, and the
// Event Daemon calls its extensions in order until one answers.
#include <gtest/gtest.h>

#include <string>

#include "host_events.h"
#include "host_module_loader.h"
#include "host_value_services.h"
#include "host_values.h"
#include "platform/host_interface.h"

namespace {

// The name goes in bare: lib("host_test_module") gives HOST_TEST_LIB_DIR followed by
// "/libhost_test_module.so". HOST_TEST_LIB_DIR has to come from the build as a string.
std::string lib(const char *name) { return std::string(HOST_TEST_LIB_DIR) + "/lib" + name + ".so"; }

TEST(ModuleLoader, LoadsAWholeModule) {
    host::LoadedModule module;
    std::string error;
    ASSERT_TRUE(host::load_module(lib("host_test_module"), module, error)) << error;
    EXPECT_NE(module.init, nullptr);
    EXPECT_NE(module.shutdown, nullptr);
    // Calling through the pointers, not just testing them for null, shows that each one was bound
    // to the export it is named after.
    EXPECT_EQ(module.can_process(), 0);
    EXPECT_EQ(module.state(0, 0), 0x10081u);
}

TEST(ModuleLoader, RefusesModulesCleanly) {
    struct Case {
        const char *what;
        std::string path;
        const char *error_mentions;
    } cases[] = {
        {"missing exports are named", lib("host_test_module_broken"), "_cpmi_create_dialog, _cpmi_shutdown"},
        {"a library with none of them", lib("host_test_extension_zero"), "_cpmi_init"},
        {"no such file", "/nonexistent/libcorvanep.so", "cannot load module"},
        {"not a shared object", "/etc/hostname", "cannot load module"},
    };
    // Module and error are new in each pass, so the null init and the closed object describe this
    // refusal and owe nothing to an earlier case.
    for (const Case &c : cases) {
        host::LoadedModule module;
        std::string error;
        EXPECT_FALSE(host::load_module(c.path, module, error)) << c.what;
        EXPECT_NE(error.find(c.error_mentions), std::string::npos) << c.what << ": got \"" << error << "\"";
        EXPECT_EQ(module.init, nullptr) << c.what;
        EXPECT_FALSE(module.object.is_open()) << c.what;
    }
}

TEST(ModuleLoader, DefaultPathIsBesideTheProgram) {
    // The directory depends on where the test program was built, so only the file name and the
    // leading slash, an absolute path, can be checked.
    std::string path = host::default_module_path();
    EXPECT_NE(path.find("/libcorvanep.so"), std::string::npos) << path;
    EXPECT_EQ(path.front(), '/');
}

TEST(EventDaemon, CallsExtensionsInOrderFirstNonZeroWins) {
    std::string error;
    ASSERT_TRUE(host::events_load({}, error)) << "an empty list unloads every extension";
    // The counter's address travels as the event's data. It stays 0 as long as no extension runs,
    // and shows afterwards how many did.
    int calls = 0;
    EXPECT_EQ(host::ev_RaiseEvent(40, 1, &calls, 1), 0) << "no extension answers 0";
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(host::hv_GetHostValue(HOST_VALUE_EVENTS_UNHEARD), 1) << "the module may read headers on helpers";

    // The first library is a good extension, as the later load proves, and the second lacks the
    // export. One bad entry fails the whole list, and the good one before it does not stay loaded.
    EXPECT_FALSE(host::events_load({lib("host_test_extension_zero"), lib("host_test_module")}, error));
    EXPECT_NE(error.find("corvane_event"), std::string::npos) << error;
    EXPECT_FALSE(host::events_load({"/nonexistent/ext.so"}, error));
    EXPECT_EQ(host::ev_RaiseEvent(40, 1, &calls, 1), 0) << "a failed load leaves none loaded";
    EXPECT_EQ(calls, 0);

    ASSERT_TRUE(host::events_load(
        {lib("host_test_extension_zero"), lib("host_test_extension_ten"), lib("host_test_extension_zero")}, error))
        << error;
    // The first extension answers 0, so the event moves on. The second answers 70 for the 7 passed
    // in, which ends the round at two calls, although a third extension is loaded.
    EXPECT_EQ(host::ev_RaiseEvent(40, 7, &calls, 1), 70);
    EXPECT_EQ(calls, 2) << "the extension after the first answer is not called";
    EXPECT_EQ(host::hv_GetHostValue(HOST_VALUE_EVENTS_UNHEARD), 0) << "events are heard";
    ASSERT_TRUE(host::events_load({}, error));
    EXPECT_EQ(host::hv_GetHostValue(HOST_VALUE_EVENTS_UNHEARD), 1);
}

} // namespace
