/* A deadline for every request of the web console, however slowly its bytes arrive: from the
 * connection's start (or the end of its previous response) until the console's answer is
 * queued, and again from then until the answer has been sent. The HTTP server's own time-out
 * counts from the last byte received, so a client that sends a header line every few seconds
 * would hold a connection slot for ever; a connection past its deadline is shut down here.
 * Time spent inside the console's own handler (a page waiting for the module) does not count.
 * Security: bounds what slow clients (slowloris) can hold, together with the per-address limit.
 */
#pragma once

#include <chrono>
#include <mutex>
#include <unordered_map>

struct MHD_Connection;

namespace host {

class ConsoleDeadlines {
public:
    explicit ConsoleDeadlines(std::chrono::milliseconds limit) : limit_(limit) {}

    // A connection was accepted on socket `fd`: its first request's time starts.
    void started(MHD_Connection *connection, int fd);
    // The connection is gone (called before its socket is closed).
    void closed(MHD_Connection *connection);
    // The console's handler runs for the connection (`inside` true) or has queued its answer
    // (false: the time for sending the answer starts).
    void handling(MHD_Connection *connection, bool inside);
    // A request ended (its answer sent, or it failed): the next request's time starts.
    void finished(MHD_Connection *connection);

    // Shuts down, in both directions, every connection past its deadline and not inside the
    // handler, so that the HTTP server's thread for it sees the end and closes it. Returns how
    // many. Does not block.
    int cut_overdue();

private:
    struct Entry {
        int fd = -1;
        std::chrono::steady_clock::time_point since;
        bool inside = false;
        bool cut = false;
    };

    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::unordered_map<MHD_Connection *, Entry> entries_;
};

} // namespace host
