/* Timed critical sections (csx_*): an error-checking POSIX mutex whose waiters time out into
 * a deadlock report (waiting site and thread, holder's site and thread) and then keep waiting;
 * a lock is never skipped. Reports are appended, one write each, to a file in the base directory.
 */
#include "platform/baselib.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

struct LockImpl {
    pthread_mutex_t mutex;
    int timeout_ms = 0;          // <= 0: wait without a time-out
    std::string report_file;     // relative to the base directory unless absolute
    std::atomic<int> holder_site{0};
    std::atomic<pid_t> holder_thread{0}; // 0 while free
};

// The calling thread's id, asked of the kernel once per thread (every enter and leave needs
// it). A child of fork has one thread, whose id differs from its parent's: it asks again.
thread_local pid_t t_thread_id = 0;

void forget_thread_id() { t_thread_id = 0; }

[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, forget_thread_id);

pid_t thread_id()
{
    if (t_thread_id == 0)
        t_thread_id = gettid();
    return t_thread_id;
}

struct timespec deadline_after(int ms)
{
    struct timespec t {};
    // The real-time clock, as pthread_mutex_timedlock takes it (the thread sanitizer knows
    // that call): a clock step only moves the moment of the report; the lock is still taken.
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Appends one report line with a single write, so reports from several threads never mix.
void write_report(const LockImpl &lock, int site, const char *reason)
{
    if (lock.report_file.empty())
        return;
    char path[BASE_PATH_MAX + 64];
    if (lock.report_file[0] == '/')
        snprintf(path, sizeof path, "%s", lock.report_file.c_str());
    else
        pth_make_path(path, sizeof path, "base:", lock.report_file.c_str());

    time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);

    char line[512];
    int n = snprintf(line, sizeof line,
                     "%s UTC deadlock report (%s): process %ld, thread %ld at site %d waiting; "
                     "held by thread %ld from site %d; time-out %d ms\n",
                     stamp, reason, static_cast<long>(getpid()), static_cast<long>(thread_id()), site,
                     static_cast<long>(lock.holder_thread.load()), lock.holder_site.load(),
                     lock.timeout_ms);
    if (n <= 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, len);
    (void)w; // a report that cannot be written must not stop the waiter
    close(fd);
}

LockImpl *impl_of(CsxLock *lock) { return lock ? static_cast<LockImpl *>(lock->impl) : nullptr; }

} // namespace

extern "C" {

int csx_InitializeCriticalSection(CsxLock *lock, int timeout_ms, const char *report_file, int flags)
{
    if (!lock)
        return 0;
    lock->impl = nullptr;
    auto *impl = new (std::nothrow) LockImpl;
    if (!impl)
        return 0;
    try {
        impl->report_file = report_file ? report_file : "";
    } catch (...) {
        delete impl;
        return 0;
    }
    impl->timeout_ms = timeout_ms;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Error checking: a holder that enters again is told so instead of hanging silently,
    // and a thread that does not hold the lock cannot release it.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(&impl->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete impl;
        return 0;
    }
    lock->impl = impl;
    return 1;
}

void csx_EnterCriticalSection(CsxLock *lock, int site, int flags)
{
    LockImpl *impl = impl_of(lock);
    if (!impl)
        return;
    int rc;
    if (impl->timeout_ms > 0) {
        struct timespec until = deadline_after(impl->timeout_ms);
        do
            rc = pthread_mutex_timedlock(&impl->mutex, &until);
        while (rc == EINTR);
        if (rc == ETIMEDOUT) {
            write_report(*impl, site, "time-out");
            rc = pthread_mutex_lock(&impl->mutex);
        }
    } else {
        rc = pthread_mutex_lock(&impl->mutex);
    }
    if (rc == EDEADLK) {
        // The caller holds the lock already: a certain deadlock. Report it and block for good,
        // as a plain mutex would; going on would break the lock's exclusion.
        write_report(*impl, site, "entered again by its holder");
        for (;;)
            pause();
    }
    if (rc != 0)
        abort(); // the mutex is broken: continuing without the lock would corrupt shared state
    impl->holder_site.store(site);
    impl->holder_thread.store(thread_id());
}

void csx_LeaveCriticalSection(CsxLock *lock)
{
    LockImpl *impl = impl_of(lock);
    if (!impl)
        return;
    if (impl->holder_thread.load() != thread_id())
        return; // not the holder: leave the lock to its owner
    impl->holder_thread.store(0);
    impl->holder_site.store(0);
    pthread_mutex_unlock(&impl->mutex);
}

void csx_DeleteCriticalSection(CsxLock *lock)
{
    LockImpl *impl = impl_of(lock);
    if (!impl)
        return;
    pthread_mutex_destroy(&impl->mutex);
    delete impl;
    lock->impl = nullptr;
}

} // extern "C"
