/* Work that must not run on a session's thread: a session thread has the small stack the
 * module configures, while a directory client's TLS handshake or a PAM module may need far
 * more. An OffThread runs each job on one of a few threads of the system's default stack size
 * and the caller waits for it.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host::mail_detail {

class OffThread {
public:
    // At most `threads` jobs at once (at least 1); the threads start with the first job.
    explicit OffThread(int threads);
    ~OffThread(); // waits for the running jobs, then ends the threads
    OffThread(const OffThread &) = delete;
    OffThread &operator=(const OffThread &) = delete;

    // Runs `job` on one of the threads and returns when it has finished. Blocks. The job must
    // not throw (an exception is swallowed).
    void run(const std::function<void()> &job);

private:
    struct Job;
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job *> queue_;
    std::vector<std::thread> threads_;
    int limit_;
    int idle_ = 0; // threads waiting for a job
    bool stopping_ = false;
};

} // namespace host::mail_detail
