/* The recipient map's socket: one thread polls the listening socket and every connection
 * (non-blocking), takes each whole netstring request as it arrives (several may come at
 * once), and writes the reply without waiting: a client that does not read its replies, sends
 * a bad netstring, takes too long over a request or stays idle too long is closed.
 * Security: see host_recipient_map.h; refusals are logged at most once a minute.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host_netstring.h"
#include "host_recipient_map.h"
#include "host_unix_service.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

struct Client {
    int fd = -1;
    std::string in;
    Clock::time_point last;  // the last request answered, or the connection's start
    Clock::time_point begun; // the first byte of the pending request
};

// A rate limit for log lines of one kind: true at most once a minute.
class Every {
public:
    bool now() {
        auto t = Clock::now();
        if (logged_ && t - last_ < std::chrono::minutes(1)) {
            ++skipped_;
            return false;
        }
        logged_ = true;
        last_ = t;
        return true;
    }
    // " (N more since the last report)" when some were not logged.
    std::string skipped() {
        std::string text = skipped_ ? " (" + std::to_string(skipped_) + " more since the last report)" : "";
        skipped_ = 0;
        return text;
    }

private:
    bool logged_ = false;
    Clock::time_point last_;
    unsigned long skipped_ = 0;
};

} // namespace

RecipientMapServer::~RecipientMapServer() { stop(); }

bool RecipientMapServer::bind(const std::string &path, const std::vector<uid_t> &allowed, std::string &error) {
    const std::string failed = "Cannot serve recipient lookups on " + path + ": ";
    // Bound under the process's umask (other threads run), then opened to every local user:
    // who may ask is decided by the peer check at each connection.
    int error_number = 0;
    switch (service_.bind(path, {.mode = 0666, .private_umask = false, .nonblocking = true, .backlog = 64},
                          error_number)) {
    case UnixBindError::none:
        break;
    case UnixBindError::path_too_long:
        error = failed + "the path is longer than a socket's name can be";
        return false;
    case UnixBindError::not_a_socket:
        error = failed + "it exists and is not a socket";
        return false;
    case UnixBindError::in_use:
        error = failed + "another server answers there";
        return false;
    case UnixBindError::socket:
    case UnixBindError::bind:
    case UnixBindError::pipe:
        error = failed + std::strerror(error_number);
        return false;
    }
    allowed_ = allowed;
    allowed_.push_back(0);
    allowed_.push_back(::geteuid());
    return true;
}

void RecipientMapServer::start(RecipientLookup lookup, std::function<void(const std::string &)> log) {
    lookup_ = std::move(lookup);
    log_ = std::move(log);
    service_.start([this] { run(); });
}

void RecipientMapServer::stop() { service_.stop(); }

void RecipientMapServer::run() {
    std::vector<Client> clients;
    std::vector<pollfd> polled;
    Every refused_log, full_log, bad_log;
    auto log = [this](const std::string &line) {
        if (log_)
            log_(line);
    };
    const int wake_fd = service_.wake_fd(), listen_fd = service_.listen_fd();
    for (;;) {
        polled.clear();
        polled.push_back({wake_fd, POLLIN, 0});
        polled.push_back({listen_fd, POLLIN, 0});
        for (const Client &c : clients)
            polled.push_back({c.fd, POLLIN, 0});
        int rc = ::poll(polled.data(), polled.size(), 1000);
        if (rc < 0 && errno != EINTR)
            return;
        if (polled[0].revents & POLLIN)
            break;
        const auto now = Clock::now();
        std::vector<bool> closing(clients.size(), false);
        for (size_t i = 0; rc > 0 && i < clients.size(); ++i) {
            const short revents = polled[i + 2].revents;
            if (!revents)
                continue;
            Client &c = clients[i];
            char buffer[4096];
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                closing[i] = true;
                continue;
            }
            if (c.in.empty())
                c.begun = now;
            c.in.append(buffer, static_cast<size_t>(n));
            std::string replies;
            size_t used = 0;
            for (;;) {
                NetstringParse p = netstring_parse(std::string_view(c.in).substr(used), kMaxRequest);
                if (p.status == NetstringStatus::need_more)
                    break;
                if (p.status == NetstringStatus::bad) {
                    if (bad_log.now())
                        log("closed a recipient map connection: bad request (" + std::string(p.reason) + ")" +
                            bad_log.skipped());
                    closing[i] = true;
                    break;
                }
                replies += netstring_encode(recipient_map_reply(p.payload, lookup_));
                used += p.consumed;
            }
            c.in.erase(0, used);
            if (used > 0) {
                c.last = now;
                c.begun = now;
            }
            if (!replies.empty()) {
                ssize_t sent = ::send(c.fd, replies.data(), replies.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent != static_cast<ssize_t>(replies.size()))
                    closing[i] = true; // a client that does not read its replies
            }
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            const Client &c = clients[i];
            if ((!c.in.empty() && now - c.begun > std::chrono::seconds(kRequestSeconds)) ||
                (c.in.empty() && now - c.last > std::chrono::seconds(kIdleSeconds)))
                closing[i] = true;
        }
        for (size_t i = clients.size(); i-- > 0;)
            if (closing[i]) {
                ::close(clients[i].fd);
                clients.erase(clients.begin() + static_cast<long>(i));
            }
        if (!(polled[1].revents & POLLIN))
            continue;
        for (int accepted = 0; accepted < 64; ++accepted) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                break;
            ucred peer{};
            socklen_t len = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
                std::find(allowed_.begin(), allowed_.end(), peer.uid) == allowed_.end()) {
                if (refused_log.now())
                    log("refused a recipient map connection from uid " + std::to_string(peer.uid) + " (pid " +
                        std::to_string(peer.pid) + "): only root, the server's user and [Recipients] Clients may ask" +
                        refused_log.skipped());
                ::close(fd);
                continue;
            }
            if (static_cast<int>(clients.size()) >= kMaxClients) {
                if (full_log.now())
                    log("refused a recipient map connection: " + std::to_string(kMaxClients) +
                        " connections are open" + full_log.skipped());
                ::close(fd);
                continue;
            }
            clients.push_back({fd, {}, Clock::now(), Clock::now()});
        }
    }
    for (const Client &c : clients)
        ::close(c.fd);
}

} // namespace host
