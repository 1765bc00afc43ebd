// Preloaded into `corvane` by bench/stack_depth.sh: every thread's stack is painted below its
// start frame before the thread runs, and when it ends the deepest byte it wrote is found
// again; the depth is appended to the file named by CORVANE_STACK_PAINT. Threads that never
// end (the listener) are not reported. A measuring tool, never part of the server.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned char kPaint = 0xA5;
constexpr size_t kSpare = 512; // left alone below the start frame and above the stack's end

struct Start {
    void *(*routine)(void *);
    void *arg;
};

__attribute__((no_sanitize("address", "thread"), noinline)) void paint(unsigned char *low, unsigned char *high) {
    for (volatile unsigned char *p = low; p < high; ++p)
        *p = kPaint;
}

__attribute__((no_sanitize("address", "thread"), noinline)) size_t depth(unsigned char *low, unsigned char *high) {
    unsigned char *p = low;
    while (p < high && *reinterpret_cast<volatile unsigned char *>(p) == kPaint)
        ++p;
    return static_cast<size_t>(high - p);
}

void *painted(void *arg) {
    Start start = *static_cast<Start *>(arg);
    delete static_cast<Start *>(arg);
    unsigned char *low = nullptr;
    auto *frame = static_cast<unsigned char *>(__builtin_frame_address(0)) - kSpare;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *bottom = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &bottom, &size) == 0)
            low = static_cast<unsigned char *>(bottom) + kSpare;
        pthread_attr_destroy(&attr);
    }
    if (low && low < frame)
        paint(low, frame);
    void *result = start.routine(start.arg);
    const char *report = std::getenv("CORVANE_STACK_PAINT");
    if (low && low < frame && report) {
        if (FILE *f = std::fopen(report, "a")) {
            std::fprintf(f, "%zu\n", depth(low, frame) + kSpare);
            std::fclose(f);
        }
    }
    return result;
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *), void *arg) {
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    auto *start = new Start{routine, arg};
    int rc = real(thread, attr, painted, start);
    if (rc != 0)
        delete start;
    return rc;
}
