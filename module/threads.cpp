// Detached threads with an explicit stack size, plus what the implementation needs on top.
#include "module/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace cp {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CP_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CP_STACK_SANITIZED 1
#endif
#endif

// The deepest stack the module's own code and what it calls use below a thread's entry,
// measured by painting the thread stacks of a server run through every path of
// tests/e2e/test_stack.py (logins, STLS and direct TLS handshakes, retrieval, XMIT,
// selectors, the commit; bench/stack_depth.sh): 23.7 KB optimised, 22.6 KB under
// AddressSanitizer (unoptimised), 25.2 KB under ThreadSanitizer, most of it in the TLS
// handshake and the password hash. Twice that and more leaves room; pages never touched
// cost nothing.
#if defined(CP_STACK_SANITIZED) || !defined(__OPTIMIZE__)
constexpr size_t OWN_STACK = 64 * 1024;
#else
constexpr size_t OWN_STACK = 48 * 1024;
#endif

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

size_t page_size() {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// In a probe thread: how far below the top of its stack block the entry's frame lies, which
// is the thread control block, the static TLS and the start frames of the C library (and of
// a sanitizer's thread wrapper).
void measure_entry_depth(void *out) {
    size_t depth = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            const char *top = static_cast<const char *>(low) + size;
            const char *frame = static_cast<const char *>(__builtin_frame_address(0));
            if (frame < top)
                depth = static_cast<size_t>(top - frame);
        }
        pthread_attr_destroy(&attr);
    }
    *static_cast<size_t *>(out) = depth;
}

int create(void (*entry)(void *), void *arg, size_t size, pthread_t *thread, bool detached) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0)
        return rc;
    if (detached)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    rc = pthread_attr_setstacksize(&attr, size);
    if (rc == 0) {
        auto *start = new ThreadStart{entry, arg};
        rc = pthread_create(thread, &attr, trampoline, start);
        if (rc != 0)
            delete start;
    }
    pthread_attr_destroy(&attr);
    return rc;
}

// Measured once: the static TLS is fixed when the program has started (a library loaded
// later keeps its TLS on the heap).
size_t entry_depth() {
    static std::once_flag once;
    static size_t depth = 0;
    std::call_once(once, [] {
        size_t measured = 0;
        pthread_t probe;
        // A generous probe stack: whatever the TLS takes, the probe itself needs little.
        if (create(measure_entry_depth, &measured, 1u << 20, &probe, false) == 0)
            pthread_join(probe, nullptr);
        depth = measured;
    });
    return depth;
}

} // namespace

bool stack_setting_valid(long long stack_bytes) {
    return stack_bytes >= static_cast<long long>(STACK_SETTING_MIN) &&
           stack_bytes <= static_cast<long long>(STACK_SETTING_MAX);
}

size_t implementation_stack_size() { return round_up(entry_depth() + OWN_STACK, page_size()); }

size_t effective_stack_size(size_t stack_bytes) {
    size_t size = round_up(stack_bytes, page_size()) + implementation_stack_size();
    long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum > 0 && size < static_cast<size_t>(minimum))
        size = static_cast<size_t>(minimum);
    return size;
}

int start_thread(void (*entry)(void *), void *arg, size_t stack_bytes) {
    pthread_t thread;
    return create(entry, arg, effective_stack_size(stack_bytes), &thread, true);
}

} // namespace cp
