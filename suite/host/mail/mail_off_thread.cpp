/* The threads behind OffThread: a queue of waiting jobs, each handed back done under its own
 * condition variable.
 */
#include "mail_off_thread.h"

namespace host::mail_detail {

struct OffThread::Job {
    const std::function<void()> *fn;
    bool done = false;
    std::condition_variable finished;
};

OffThread::OffThread(int threads) : limit_(threads < 1 ? 1 : threads) {}

OffThread::~OffThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto &t : threads_)
        t.join();
}

void OffThread::run(const std::function<void()> &fn) {
    Job job{&fn};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    // One more thread while fewer than the limit exist and none is idle.
    if (static_cast<int>(threads_.size()) < limit_ && idle_ < static_cast<int>(queue_.size()))
        threads_.emplace_back([this] { work(); });
    ready_.notify_one();
    job.finished.wait(lock, [&] { return job.done; });
}

void OffThread::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty())
            return; // stopping, nothing left
        Job *job = queue_.front();
        queue_.pop_front();
        lock.unlock();
        try {
            (*job->fn)();
        } catch (...) {
        }
        lock.lock();
        job->done = true;
        job->finished.notify_one();
    }
}

} // namespace host::mail_detail
