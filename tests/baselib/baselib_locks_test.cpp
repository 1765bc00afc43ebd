// Timed locks: exclusion, the deadlock report written by a waiter past its time-out (which
// then still gets the lock), and no report for waits within the time-out.
#include "platform/baselib.h"

#include "baselib_temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using baselib_test::TempDir;

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls (bounded: about ten seconds) until `done` holds.
template <class F> bool eventually(F done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(CsxLock, WaiterPastTheTimeOutReportsAndStillGetsTheLock)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    pth_set_base(dir.path.c_str());
    const std::string report = dir.file("deadlock.cp9.log");

    CsxLock lock{};
    ASSERT_EQ(csx_InitializeCriticalSection(&lock, 50, "deadlock.cp9.log", 0), 1);
    csx_EnterCriticalSection(&lock, 4096, 0); // held by this thread from site 4096

    std::atomic<bool> got{false};
    std::atomic<long> waiter_tid{0};
    std::thread waiter([&] {
        waiter_tid = gettid();
        csx_EnterCriticalSection(&lock, 77, 0);
        got = true;
        csx_LeaveCriticalSection(&lock);
    });

    // The report appears while the lock is still held, and the waiter has not skipped it.
    EXPECT_TRUE(eventually([&] { return check_existence(report.c_str()) && !read_file(report).empty(); }));
    EXPECT_FALSE(got.load());
    csx_LeaveCriticalSection(&lock);
    waiter.join();
    EXPECT_TRUE(got.load());

    std::string text = read_file(report);
    EXPECT_NE(text.find("site 77"), std::string::npos) << text;
    EXPECT_NE(text.find("site 4096"), std::string::npos) << text;
    EXPECT_NE(text.find("thread " + std::to_string(waiter_tid.load())), std::string::npos) << text;
    EXPECT_NE(text.find("thread " + std::to_string(static_cast<long>(gettid()))), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');

    csx_DeleteCriticalSection(&lock);
    EXPECT_EQ(lock.impl, nullptr);
    pth_set_base(nullptr);
}

TEST(CsxLock, NoReportWithoutAWaitPastTheTimeOut)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    pth_set_base(dir.path.c_str());
    CsxLock lock{};
    ASSERT_EQ(csx_InitializeCriticalSection(&lock, 60000, "deadlock.cp8.log", 0), 1);
    for (int i = 0; i < 100; ++i) {
        csx_EnterCriticalSection(&lock, i, 0);
        csx_LeaveCriticalSection(&lock);
    }
    EXPECT_EQ(check_existence(dir.file("deadlock.cp8.log").c_str()), 0);
    csx_DeleteCriticalSection(&lock);
    pth_set_base(nullptr);
}

TEST(CsxLock, ExcludesOtherThreads)
{
    CsxLock lock{};
    ASSERT_EQ(csx_InitializeCriticalSection(&lock, 180000, "deadlock.unused.log", 0), 1);
    long counter = 0; // plain, so lost updates would show without the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                csx_EnterCriticalSection(&lock, 1, 0);
                counter = counter + 1;
                csx_LeaveCriticalSection(&lock);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    csx_DeleteCriticalSection(&lock);
}

TEST(CsxLock, LeaveByAThreadThatDoesNotHoldItIsIgnored)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    pth_set_base(dir.path.c_str());
    CsxLock lock{};
    ASSERT_EQ(csx_InitializeCriticalSection(&lock, 50, "deadlock.cp7.log", 0), 1);
    csx_EnterCriticalSection(&lock, 1, 0);
    std::thread([&] { csx_LeaveCriticalSection(&lock); }).join(); // must not release it
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        csx_EnterCriticalSection(&lock, 2, 0);
        got = true;
        csx_LeaveCriticalSection(&lock);
    });
    // The waiter times out (so the lock was still held) before the holder lets go.
    EXPECT_TRUE(eventually([&] { return check_existence(dir.file("deadlock.cp7.log").c_str()) != 0; }));
    EXPECT_FALSE(got.load());
    csx_LeaveCriticalSection(&lock);
    waiter.join();
    EXPECT_TRUE(got.load());
    csx_DeleteCriticalSection(&lock);
    pth_set_base(nullptr);
}

TEST(CsxLock, HolderEnteringAgainIsReportedAtOnce)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string report = dir.file("deadlock.cp6.log");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A holder that enters again can never get the lock: it reports and blocks for good.
        pth_set_base(dir.path.c_str());
        CsxLock lock{};
        if (csx_InitializeCriticalSection(&lock, 3600000, "deadlock.cp6.log", 0) != 1)
            _exit(2);
        csx_EnterCriticalSection(&lock, 5, 0);
        csx_EnterCriticalSection(&lock, 6, 0);
        _exit(3); // not reached
    }
    bool reported = eventually([&] { return read_file(report).find("site 6") != std::string::npos; });
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the second enter returned";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    EXPECT_TRUE(reported) << read_file(report);
    EXPECT_NE(read_file(report).find("site 5"), std::string::npos) << read_file(report);
}

} // namespace
