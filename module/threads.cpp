// Detached threads with an explicit stack size.
#include "module/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace cp {
namespace {

struct ThreadStart {
    void (*entry)(void *);
    void *arg;
};

void *trampoline(void *p) {
    ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    start.entry(start.arg);
    return nullptr;
}

} // namespace

size_t effective_stack_size(size_t stack_bytes) {
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    size_t floor = minimum > 0 ? static_cast<size_t>(minimum) : 16384;
    return std::max(stack_bytes, floor);
}

bool start_thread(void (*entry)(void *), void *arg, size_t stack_bytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, effective_stack_size(stack_bytes));
    auto *start = new ThreadStart{entry, arg};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return false;
    }
    return true;
}

} // namespace cp
