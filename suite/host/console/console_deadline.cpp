/* The web console's per-request deadlines (see console_deadline.h). The HTTP server reports a
 * connection's end before it closes the socket, and both go through the same lock, so a socket
 * shut down here is always the connection's own.
 */
#include "console_deadline.h"

#include <sys/socket.h>

namespace host {

void ConsoleDeadlines::started(MHD_Connection *connection, int fd) {
    std::lock_guard lock(mutex_);
    entries_[connection] = Entry{fd, std::chrono::steady_clock::now(), false, false};
}

void ConsoleDeadlines::closed(MHD_Connection *connection) {
    std::lock_guard lock(mutex_);
    entries_.erase(connection);
}

void ConsoleDeadlines::handling(MHD_Connection *connection, bool inside) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(connection);
    if (it == entries_.end())
        return;
    it->second.inside = inside;
    it->second.since = std::chrono::steady_clock::now();
}

void ConsoleDeadlines::finished(MHD_Connection *connection) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(connection);
    if (it != entries_.end())
        it->second.since = std::chrono::steady_clock::now();
}

int ConsoleDeadlines::cut_overdue() {
    const auto now = std::chrono::steady_clock::now();
    int cut = 0;
    std::lock_guard lock(mutex_);
    for (auto &[connection, entry] : entries_)
        if (!entry.inside && !entry.cut && entry.fd >= 0 && now - entry.since > limit_) {
            (void)::shutdown(entry.fd, SHUT_RDWR);
            entry.cut = true;
            ++cut;
        }
    return cut;
}

} // namespace host
