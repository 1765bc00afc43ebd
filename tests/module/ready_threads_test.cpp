// Ready threads: a parked thread is handed the next job, no more park than the bound, a
// changed stack size gets a thread of that size, and a release or stop ends parked threads
// at once rather than after their idle time. Every wait is a bounded loop.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "module/ready_threads.h"
#include "module/threads.h"

namespace {

constexpr size_t STACK = 32768;

// Polls `done` up to 10 s (in 1 ms steps); its last answer.
template <typename F> bool eventually(F done) {
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        usleep(1000);
    }
    return done();
}

// A job that notes the thread it ran on and its stack size, and can be held until let go.
struct Job {
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false;
    bool finished = false;
    pthread_t thread{};
    size_t stack_size = 0;

    static void run(void *arg) {
        auto *job = static_cast<Job *>(arg);
        pthread_attr_t attr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            (void)pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        std::unique_lock lock(job->mutex);
        job->thread = pthread_self();
        job->stack_size = size;
        job->cv.wait_for(lock, std::chrono::seconds(10), [job] { return !job->hold; });
        job->finished = true;
        job->cv.notify_all();
    }
    void let_go() {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }
    bool wait_finished() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [this] { return finished; });
    }
};

class ReadyThreads : public ::testing::Test {
protected:
    void SetUp() override {
        cp::ready_threads_resume();
        cp::ready_threads_set_idle(std::chrono::hours(1)); // only what the test does ends a thread
        ASSERT_TRUE(settle()) << "threads of an earlier test are still alive";
    }
    void TearDown() override {
        cp::ready_threads_release();
        EXPECT_TRUE(settle());
        cp::ready_threads_set_idle(cp::READY_THREAD_IDLE);
    }
    // Every thread of the pool has ended.
    static bool settle() {
        cp::ready_threads_release();
        return eventually([] { return cp::ready_thread_counts().alive == 0; });
    }
    static bool parked(size_t n) {
        return eventually([n] {
            auto c = cp::ready_thread_counts();
            return c.parked == n && c.running == 0;
        });
    }
};

TEST_F(ReadyThreads, AParkedThreadServesTheNextJob) {
    Job first;
    ASSERT_EQ(cp::run_on_ready_thread(Job::run, &first, STACK, 4), 0);
    ASSERT_TRUE(first.wait_finished());
    ASSERT_TRUE(parked(1));
    const auto before = cp::ready_thread_counts();

    Job second;
    ASSERT_EQ(cp::run_on_ready_thread(Job::run, &second, STACK, 4), 0);
    ASSERT_TRUE(second.wait_finished());
    EXPECT_TRUE(pthread_equal(first.thread, second.thread)) << "the second job did not get the parked thread";
    const auto after = cp::ready_thread_counts();
    EXPECT_EQ(after.created, before.created);
    EXPECT_EQ(after.reused, before.reused + 1);
    EXPECT_TRUE(parked(1));
}

TEST_F(ReadyThreads, NoMoreThreadsParkThanTheBound) {
    struct Case {
        size_t jobs;
        size_t bound;
    } cases[] = {{8, 3}, {5, 5}, {4, 0}, {3, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.jobs << " jobs at once, bound " << c.bound);
        std::vector<Job> jobs(c.jobs);
        for (Job &job : jobs) {
            job.hold = true;
            ASSERT_EQ(cp::run_on_ready_thread(Job::run, &job, STACK, c.bound), 0);
        }
        // All of them run at once: each has a thread of its own.
        EXPECT_TRUE(eventually([&] { return cp::ready_thread_counts().running == c.jobs; }));
        for (Job &job : jobs)
            job.let_go();
        for (Job &job : jobs)
            ASSERT_TRUE(job.wait_finished());
        const size_t kept = std::min(c.jobs, c.bound);
        EXPECT_TRUE(parked(kept)) << "parked " << cp::ready_thread_counts().parked << ", want " << kept;
        EXPECT_TRUE(eventually([&] { return cp::ready_thread_counts().alive == kept; }))
            << "alive " << cp::ready_thread_counts().alive << ", want " << kept;
        ASSERT_TRUE(settle());
    }
}

TEST_F(ReadyThreads, AnotherStackSizeGetsAThreadOfThatSize) {
    Job small;
    ASSERT_EQ(cp::run_on_ready_thread(Job::run, &small, STACK, 4), 0);
    ASSERT_TRUE(small.wait_finished());
    ASSERT_TRUE(parked(1));
    const auto before = cp::ready_thread_counts();

    constexpr size_t LARGER = 4 * STACK;
    Job large;
    ASSERT_EQ(cp::run_on_ready_thread(Job::run, &large, LARGER, 4), 0);
    ASSERT_TRUE(large.wait_finished());
    EXPECT_EQ(cp::ready_thread_counts().created, before.created + 1);
    EXPECT_EQ(cp::ready_thread_counts().reused, before.reused);
    EXPECT_GE(large.stack_size, cp::effective_stack_size(LARGER));
    EXPECT_LT(small.stack_size, cp::effective_stack_size(LARGER));
    // The thread of the old size is let go: only the new one stays parked.
    EXPECT_TRUE(eventually([] { return cp::ready_thread_counts().alive == 1; }));
    EXPECT_TRUE(parked(1));
}

// With an idle time of an hour, only the release or the stop can end the parked threads.
TEST_F(ReadyThreads, ReleaseAndStopEndParkedThreadsAtOnce) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "release");
        std::vector<Job> jobs(4);
        for (Job &job : jobs) {
            job.hold = true;
            ASSERT_EQ(cp::run_on_ready_thread(Job::run, &job, STACK, 8), 0);
        }
        for (Job &job : jobs)
            job.let_go();
        for (Job &job : jobs)
            ASSERT_TRUE(job.wait_finished());
        ASSERT_TRUE(parked(4));
        if (stop)
            cp::ready_threads_stop();
        else
            cp::ready_threads_release();
        EXPECT_TRUE(eventually([] { return cp::ready_thread_counts().alive == 0; }))
            << "alive " << cp::ready_thread_counts().alive;
        EXPECT_EQ(cp::ready_thread_counts().parked, 0u);
        if (stop) {
            // Stopped: a job still runs, and its thread ends afterwards instead of parking.
            Job late;
            ASSERT_EQ(cp::run_on_ready_thread(Job::run, &late, STACK, 8), 0);
            ASSERT_TRUE(late.wait_finished());
            EXPECT_TRUE(eventually([] { return cp::ready_thread_counts().alive == 0; }));
            cp::ready_threads_resume();
        }
    }
}

TEST_F(ReadyThreads, AnIdleThreadEndsAfterItsIdleTime) {
    cp::ready_threads_set_idle(std::chrono::milliseconds(1));
    Job job;
    ASSERT_EQ(cp::run_on_ready_thread(Job::run, &job, STACK, 4), 0);
    ASSERT_TRUE(job.wait_finished());
    EXPECT_TRUE(eventually([] { return cp::ready_thread_counts().alive == 0; }));
}

} // namespace
