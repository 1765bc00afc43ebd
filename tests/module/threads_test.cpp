// Threads get the whole stack their caller asks for, whatever the C library takes for the
// thread control block and the static TLS; the `stack` setting's accepted range.
#include <alloca.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "module/threads.h"

namespace {

// Static TLS of this program, which glibc places inside every thread's requested stack.
thread_local char t_big_tls[64 * 1024];

struct Work {
    size_t bytes = 0;
    std::atomic<int> done{0};
};

__attribute__((noinline)) void use_stack(size_t bytes) {
    auto *area = static_cast<volatile char *>(alloca(bytes));
    for (size_t i = 0; i < bytes; ++i)
        area[i] = static_cast<char>(i);
}

void entry(void *arg) {
    auto *w = static_cast<Work *>(arg);
    volatile char *tls = t_big_tls; // kept: the compiler may not drop the variable
    tls[sizeof t_big_tls - 1] = 1;
    use_stack(w->bytes);
    w->done = 1;
}

TEST(Threads, EntryGetsTheWholeStackItAskedForBesideALargeStaticTls) {
    for (size_t bytes : {size_t{16384}, size_t{32768}, size_t{40960}}) {
        SCOPED_TRACE(bytes);
        Work w;
        w.bytes = bytes;
        ASSERT_EQ(cp::start_thread(entry, &w, bytes), 0);
        for (int i = 0; i < 1000 && !w.done; ++i) // bounded: 10 s
            usleep(10 * 1000);
        EXPECT_EQ(w.done.load(), 1);
    }
}

TEST(Threads, ImplementationNeedsComeOnTopOfTheRequest) {
    EXPECT_GT(cp::implementation_stack_size(), sizeof t_big_tls);
    EXPECT_GE(cp::effective_stack_size(16384), 16384 + cp::implementation_stack_size());
}

TEST(Threads, StackSettingRange) {
    struct Case {
        long long value;
        bool valid;
    } cases[] = {
        {16384, true}, {32768, true}, {16 << 20, true}, {16383, false},
        {(16 << 20) + 1, false}, {0, false}, {-32768, false}, {1LL << 40, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cp::stack_setting_valid(c.value), c.valid) << "stack " << c.value;
}

} // namespace
