// An Event Daemon extension for the stack tests: at every event it uses as much stack as
// CORVANE_STACK_EXTENSION_BYTES says (16384 unless set), every byte written, and it keeps
// the numbers of the events it has seen. At each CPEVT_DISCONNECT it logs them to the main
// console as "stack extension saw events 1 2 ...". A command "XSTACK LOGIN user" is answered
// 2 (the extension logs the user in), so that CPEVT_DAEMON_LOGIN is raised too.
#include <alloca.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corvane/events.h"

namespace {

constexpr int kEvents = 21;
std::atomic<bool> g_seen[kEvents];

size_t stack_bytes() {
    const char *text = std::getenv("CORVANE_STACK_EXTENSION_BYTES");
    long n = text ? std::strtol(text, nullptr, 10) : 16384;
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Writes every byte of `bytes` of fresh stack, deepest first, and keeps the compiler from
// leaving any of it out.
__attribute__((noinline)) int use_stack(size_t bytes) {
    if (bytes == 0)
        return 0;
    auto *area = static_cast<volatile unsigned char *>(alloca(bytes));
    for (size_t i = 0; i < bytes; ++i)
        area[i] = static_cast<unsigned char>(i);
    unsigned sum = 0;
    for (size_t i = 0; i < bytes; i += 512)
        sum += area[i];
    return static_cast<int>(sum & 1);
}

void log_seen(EventBlock *block) {
    char text[160] = "stack extension saw events";
    for (int e = 1; e < kEvents; ++e)
        if (g_seen[e])
            std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " %d", e);
    block->callbacks->log_print(block->session, 0, text);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int corvane_event(int, int event, void *block_ptr, int) {
    auto *block = static_cast<EventBlock *>(block_ptr);
    if (!block || use_stack(stack_bytes()) < 0)
        return 0;
    if (event > 0 && event < kEvents)
        g_seen[event] = true;
    if (event == CPEVT_DISCONNECT)
        log_seen(block);
    if (event == CPEVT_COMMAND && !strncasecmp(block->line_ptr, "XSTACK LOGIN ", 13)) {
        std::snprintf(block->username, sizeof block->username, "%s", block->line_ptr + 13);
        return 2;
    }
    return 0;
}
