/* The intake thread of PROXY headers: every connection from a trusted balancer is handed here
 * by the accepting thread, which goes on accepting at once; one thread polls all of them,
 * reads each header as its bytes arrive, and queues the connection with the client's address
 * on its listener's ready queue, or refuses it (noted) when the header is missing, malformed
 * or late. Bounded in time (the PROXY time-out per connection) and in count
 * (kMaxPendingHeaders), so a silent connection holds neither the listener nor anyone else.
 * Security: the header is read into a buffer of its own, exactly the bytes the parser asks
 * for, so not one byte of the client's own data is consumed.
 */
#include "suite/tcpip/tcpip_internal.h"
#include "suite/tcpip/proxy/tcpip_proxy_header.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tcpip {

/* ---- Ready queue ------------------------------------------------------------------------ */

ReadyQueue::ReadyQueue() { wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

ReadyQueue::~ReadyQueue() {
    close_all();
    if (wake_fd_ >= 0)
        close(wake_fd_);
}

bool ReadyQueue::push(const ProxyReady &ready) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    items_.push_back(ready);
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    return true;
}

bool ReadyQueue::pop(ProxyReady &out) {
    std::lock_guard lock(mutex_);
    if (head_ >= items_.size())
        return false;
    out = items_[head_++];
    if (head_ >= items_.size()) {
        items_.clear();
        head_ = 0;
        uint64_t count = 0;
        (void)!read(wake_fd_, &count, sizeof count); // empty: the listener's poll sleeps again
    }
    return true;
}

bool ReadyQueue::empty() const {
    std::lock_guard lock(mutex_);
    return head_ >= items_.size();
}

void ReadyQueue::close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (size_t i = head_; i < items_.size(); ++i)
        close(items_[i].fd);
    items_.clear();
    head_ = 0;
}

/* ---- Intake ----------------------------------------------------------------------------- */

namespace {

struct Pending {
    int fd;
    sockaddr_in6 peer;
    int timeout_seconds;
    Deadline deadline;
    std::shared_ptr<ReadyQueue> ready;
    size_t have = 0;
    unsigned char header[proxy::kMaxHeader];
};

enum class Step { Waiting, Done, Refused };

class Intake {
    // Connections whose header is complete, with the queue of their listener.
    using Done = std::vector<std::pair<ProxyReady, std::shared_ptr<ReadyQueue>>>;

  public:
    bool hand_over(std::unique_ptr<Pending> p) {
        std::lock_guard lock(mutex_);
        if (count_ >= kMaxPendingHeaders)
            return false;
        if (!started_) {
            wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (wake_fd_ < 0)
                return false;
            try {
                std::thread([this] { run(); }).detach();
            } catch (...) {
                close(wake_fd_);
                wake_fd_ = -1;
                return false;
            }
            started_ = true;
        }
        try {
            inbox_.push_back(std::move(p));
        } catch (...) {
            return false;
        }
        ++count_;
        const uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
        return true;
    }

  private:
    void run() {
        std::vector<std::unique_ptr<Pending>> reading;
        std::vector<pollfd> polls;
        Done done;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (auto &p : inbox_)
                    reading.push_back(std::move(p));
                inbox_.clear();
            }
            polls.assign(1, pollfd{wake_fd_, POLLIN, 0});
            int wait_ms = -1;
            for (const auto &p : reading) {
                polls.push_back(pollfd{p->fd, POLLIN, 0});
                const int left = p->deadline.remaining_ms();
                if (wait_ms < 0 || left < wait_ms)
                    wait_ms = left;
            }
            if (poll(polls.data(), static_cast<nfds_t>(polls.size()), wait_ms) < 0 && errno != EINTR)
                continue;
            if (polls[0].revents != 0) {
                uint64_t count = 0;
                (void)!read(wake_fd_, &count, sizeof count);
            }
            size_t finished = 0;
            done.clear();
            for (size_t i = 0; i < reading.size(); ++i) {
                Pending &p = *reading[i];
                const Step step = polls[i + 1].revents != 0 ? read_some(p, done) : Step::Waiting;
                if (step == Step::Waiting && !p.deadline.passed())
                    continue;
                if (step == Step::Waiting)
                    refuse(p, (p.have == 0 ? "no PROXY header from a trusted balancer"
                                           : std::string("truncated PROXY header")) +
                                  " within " + std::to_string(p.timeout_seconds) + " s");
                reading[i].reset();
                ++finished;
            }
            if (finished > 0) {
                std::erase(reading, nullptr);
                std::lock_guard lock(mutex_);
                count_ -= finished;
            }
            // Handed to the listener only once their places here are free again, so that a
            // client it serves may at once be followed by another.
            for (const auto &[ready, queue] : done)
                if (!queue->push(ready))
                    close(ready.fd); // the listener stopped meanwhile

        }
    }

    // Reads what the parser asks for while bytes are there; a complete header queues the
    // connection, anything wrong refuses it.
    static Step read_some(Pending &p, Done &done) {
        for (;;) {
            proxy::Result r = proxy::parse(p.header, p.have);
            if (r.status == proxy::Status::Invalid) {
                refuse(p, r.version == 0 ? "no PROXY header from a trusted balancer"
                                         : std::string("malformed PROXY header: ") + r.reason);
                return Step::Refused;
            }
            if (r.status == proxy::Status::Done)
                return complete(p, r, done);
            ssize_t n = recv(p.fd, p.header + p.have, r.need - p.have, MSG_DONTWAIT);
            if (n > 0) {
                p.have += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Step::Waiting;
            const std::string what = p.have == 0 ? "no PROXY header from a trusted balancer" : "truncated PROXY header";
            refuse(p, what + (n == 0 ? " (the connection was closed)" : " (the connection failed)"));
            return Step::Refused;
        }
    }

    static Step complete(Pending &p, const proxy::Result &r, Done &done) {
        ProxyReady ready{p.fd, p.peer};
        if (r.source == proxy::Source::Ipv4)
            ready.peer = peer_from_ipv4(r.address, r.port);
        else if (r.source == proxy::Source::Ipv6)
            ready.peer = peer_from_ipv6(r.address6, r.port);
        done.emplace_back(ready, p.ready);
        p.fd = -1;
        return Step::Done;
    }

    static void refuse(Pending &p, const std::string &reason) {
        note_proxy_refused(p.peer, reason);
        close(p.fd);
        p.fd = -1;
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Pending>> inbox_; // handed over, not yet polled (guarded)
    size_t count_ = 0;                            // handed over and not finished (guarded)
    bool started_ = false;                        // guarded
    int wake_fd_ = -1;                            // set once before the thread starts
};

// Never destroyed: the detached thread may still poll while the process exits.
Intake &intake() {
    static Intake *the = new Intake;
    return *the;
}

} // namespace

bool proxy_intake(int fd, const sockaddr_in6 &peer, int timeout_seconds, const std::shared_ptr<ReadyQueue> &ready) {
    std::unique_ptr<Pending> p(new (std::nothrow) Pending{fd, peer, timeout_seconds,
                                                          Deadline::after_seconds(timeout_seconds), ready});
    return p && intake().hand_over(std::move(p));
}

} // namespace tcpip
