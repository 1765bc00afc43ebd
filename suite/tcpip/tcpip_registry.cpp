/* Live connections by id, so that the host can end one session (`ctl kick`) or all of them
 * (shut-down) without owning their connection objects: a shutdown of the socket makes the
 * owner's next read or write fail, and the owner closes the connection as it always does.
 * The registry lock is held from the lookup to the shutdown, and a connection leaves the
 * registry before its socket is closed, so a shutdown never reaches a reused descriptor.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>

namespace tcpip {
namespace {

std::mutex g_mutex;
std::condition_variable g_gone; // a connection left the registry
std::map<uint64_t, int> g_live; // id -> socket
std::set<uint64_t> g_aborted;   // live ids shut down from outside (tcp_end_cause)
uint64_t g_next_id = 1;

thread_local uint64_t t_last_id = 0;
thread_local char t_last_peer[TCP_PEER_TEXT_SIZE] = "";

} // namespace

void registry_add(TcpConn &conn) {
    {
        std::lock_guard lock(g_mutex);
        conn.id = g_next_id++;
        try {
            g_live.emplace(conn.id, conn.fd);
        } catch (...) {
            conn.id = 0; // not listed: it cannot be ended from outside, but it works
        }
    }
    t_last_id = conn.id;
    peer_text(conn.peer, t_last_peer);
}

void registry_remove(TcpConn &conn) {
    if (conn.id == 0)
        return;
    {
        std::lock_guard lock(g_mutex);
        g_live.erase(conn.id);
        g_aborted.erase(conn.id);
        conn.id = 0;
    }
    g_gone.notify_all();
}

} // namespace tcpip

extern "C" uint64_t tcp_last_accepted(char *peer, int size) {
    if (peer != nullptr && size > 0) {
        size_t n = std::strlen(tcpip::t_last_peer);
        if (n >= static_cast<size_t>(size))
            n = static_cast<size_t>(size) - 1;
        std::memcpy(peer, tcpip::t_last_peer, n);
        peer[n] = '\0';
    }
    return tcpip::t_last_id;
}

extern "C" int tcp_abort_connection(uint64_t id) {
    std::lock_guard lock(tcpip::g_mutex);
    auto it = tcpip::g_live.find(id);
    if (it == tcpip::g_live.end())
        return 0;
    (void)shutdown(it->second, SHUT_RDWR);
    try {
        tcpip::g_aborted.insert(id);
    } catch (...) {
        // unrecorded: its end reads as a dropped connection
    }
    return 1;
}

extern "C" int tcp_wait_connection_closed(uint64_t id, int timeout_ms) {
    std::unique_lock lock(tcpip::g_mutex);
    return tcpip::g_gone.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                  [id] { return tcpip::g_live.find(id) == tcpip::g_live.end(); })
               ? 1
               : 0;
}

extern "C" int tcp_abort_connections(void) {
    std::lock_guard lock(tcpip::g_mutex);
    for (auto &[id, fd] : tcpip::g_live) {
        (void)shutdown(fd, SHUT_RDWR);
        try {
            tcpip::g_aborted.insert(id);
        } catch (...) {
        }
    }
    return static_cast<int>(tcpip::g_live.size());
}

extern "C" int tcp_live_connections(void) {
    std::lock_guard lock(tcpip::g_mutex);
    return static_cast<int>(tcpip::g_live.size());
}

extern "C" int tcp_end_cause(TcpConn *conn) {
    if (conn == nullptr)
        return TCP_END_NONE;
    if (conn->id != 0) {
        std::lock_guard lock(tcpip::g_mutex);
        if (tcpip::g_aborted.count(conn->id))
            return TCP_END_ABORTED;
    }
    if (conn->timed_out)
        return TCP_END_TIMED_OUT;
    return conn->failed || conn->at_eof ? TCP_END_DROPPED : TCP_END_NONE;
}
