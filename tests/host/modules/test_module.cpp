// A stand-in module for the host's tests: exports the seven entry points (or, built with
// TEST_MODULE_BROKEN, only some of them). Its start-up registers a class with keyed handlers
// for one integer and one text setting, and prints to a console and a session item.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/module_exports.h"

// C linkage keeps the plain names the loader looks up, and the attribute exports them even when
// the build hides symbols by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A copy of the host's table, empty until _cpmi_init has run. _cpmi_startup calls through it, so
// init must come first.
HostInterface g_host;
int32_t g_port = 110;
char g_name[64] = "unset";
int g_saves = 0;
// Bits 0 and 1 form one pair of exclusive flags, and bits 6 and 7 another. The start value has
// bits 0 and 7 set; the bit at 0x10000 is not changed by any command.
uint32_t g_state = 0x10081;
cv_object g_console = 0;

// The lower 32 bits of the size word are the buffer size. The integer needs at least 4 bytes, or
// the answer is -20. An unknown name gives -9.
int config_get(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, void *buffer, uint64_t size_word) {
    uint32_t size = static_cast<uint32_t>(size_word);
    if (std::strcmp(name, "Config.server_port") == 0) {
        if (size < 4)
            return -20;
        std::memcpy(buffer, &g_port, 4);
        return 1;
    }
    if (std::strcmp(name, "Config.interface") == 0) {
        std::strncpy(static_cast<char *>(buffer), g_name, size - 1);
        static_cast<char *>(buffer)[size - 1] = 0;
        return 1;
    }
    return -9;
}

// The upper half of the size word tells how the port arrives: kind 1 is text, so "2110" is
// converted to 2110. Other kinds must be exactly 4 bytes, or the answer is -3 and the port stays
// as it was.
int config_set(intptr_t, intptr_t, intptr_t, const char *name, intptr_t, const void *data, uint64_t size_word) {
    uint32_t kind = static_cast<uint32_t>(size_word >> 32);
    if (std::strcmp(name, "Config.server_port") == 0) {
        if (kind == 1)
            g_port = std::atoi(static_cast<const char *>(data));
        else if (static_cast<uint32_t>(size_word) == 4)
            std::memcpy(&g_port, data, 4);
        else
            return -3;
        return 1;
    }
    if (std::strcmp(name, "Config.interface") == 0) {
        // At most 63 characters are copied, so the last byte keeps its initial zero and the name
        // stays terminated.
        std::strncpy(g_name, static_cast<const char *>(data), sizeof g_name - 1);
        return 1;
    }
    return -9;
}

// Matches the exact spelling, unlike the handler in the object tests: "Config.save" answers -12
// here.
int config_command(intptr_t, intptr_t, intptr_t, const char *command, intptr_t, intptr_t, intptr_t, intptr_t,
                   intptr_t, intptr_t) {
    if (std::strcmp(command, "Config.Save") != 0)
        return -12;
    ++g_saves;
    return 1;
}

} // namespace

EXPORT int _cpmi_init(const char *, const HostInterface *host, ModuleInfo *info) {
    std::memcpy(&g_host, host, sizeof g_host);
    std::strcpy(info->short_name, "TestMod");
    info->flags = 0x40;
    return 1;
}

// Registers the class first, then uses statistics, a console and a session item, all through the
// copied table. The descriptor is local, so the host must not keep its address after this returns.
EXPORT int _cpmi_startup(ModuleInfo *) {
    ClassDescriptor d{};
    d.magic = 0x80005;
    d.size = sizeof d;
    d.options = 0x80;
    std::strcpy(d.object_name, "CORVANEP");
    std::strcpy(d.class_name, "CORVANEP");
    d.handlers[6] = reinterpret_cast<ClassHandler>(config_get);
    d.handlers[8] = reinterpret_cast<ClassHandler>(config_set);
    d.handlers[10] = reinterpret_cast<ClassHandler>(config_command);
    g_host.objects->RegisterObjectClass(&d);
    void *panel = g_host.CreateStatisticsPanel("Test");
    g_host.AddStatistic(panel, "Total connections", 2000, 0, 4, 1);
    g_host.UpdateStatistic(panel, 2000, 1);
    g_host.objects->CreateObject("CCONSOLE", "CCONSOLE", &g_console, 0);
    const char hello[] = "Test module ready\r\n";
    g_host.objects->ObjectCommand(g_console, "Print", hello, sizeof hello, 0, 0, 0);
    cv_object item = 0;
    g_host.objects->CreateChildObject(g_console, "", "CONSOLE", &item, 0);
    g_host.objects->SetObjectValue(item, "Username", 0, "alice", 6);
    g_host.objects->SetObjectValue(item, "IPAddress", 0, "127.0.0.1", 10);
    // The byte 0x01 before the newline gives the host a control character to deal with when it
    // prints the line.
    const char line[] = "Connection from 127.0.0.1\x01\n";
    g_host.objects->ObjectCommand(item, "Print", line, sizeof line, 0, 0, 0);
    return 1;
}

// Returns the state from before the command, so a set call does not show its own effect. With
// state 0x10081, command 0x2 clears the low pair and leaves 0x10082, but returns 0x10081. If both
// bits of a pair are given, the higher one wins, since it is applied last.
EXPORT uint32_t _cpmi_state(int set, uint32_t command) {
    uint32_t before = g_state;
    if (set) {
        if (command & 0x1) g_state = (g_state & ~0x3u) | 0x1;
        if (command & 0x2) g_state = (g_state & ~0x3u) | 0x2;
        if (command & 0x40) g_state = (g_state & ~0xC0u) | 0x40;
        if (command & 0x80) g_state = (g_state & ~0xC0u) | 0x80;
    }
    return before;
}

EXPORT int _cpmi_config() { return 1; }
EXPORT int _cpmi_can_process() { return 0; }
#ifndef TEST_MODULE_BROKEN
// The dialog handle is the console's, so it is 0 until start-up has created one. Building with
// TEST_MODULE_BROKEN leaves out this export and the next, the two names the loader test expects in
// its error text.
EXPORT uint64_t _cpmi_create_dialog() { return g_console; }
EXPORT int _cpmi_shutdown(int) { return 1; }
#endif
