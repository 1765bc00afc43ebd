// The listener thread: opens the listening sockets while the server is enabled, accepts each
// client, runs the admission checks in order and hands each admitted client to a session
// thread of its own.
#include "listener/listener.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/acl.h"
#include "config/settings.h"
#include "events/daemon.h"
#include "admission/address_limit.h"
#include "admission/admission_policy.h"
#include "admission/blacklist.h"
#include "admission/client_key.h"
#include "admission/refusal_log.h"
#include "module/ctime_text.h"
#include "module/log.h"
#include "module/module_state.h"
#include "module/statistics.h"
#include "module/ready_threads.h"
#include "module/threads.h"
#include "resources/strings.h"
#include "record/session.h"
#include "record/session_reply.h"
#include "record/session_texts.h"
#include "session/session_thread.h"

namespace cp {
namespace {

constexpr size_t LISTENER_STACK = 40960;
constexpr int POLL_MS = 50;
// Session threads that may wait, parked, for the next client: as many as sessions may run,
// up to this many (each keeps the stack pages it has touched).
constexpr int PARKED_SESSION_THREADS_MAX = 256;

std::atomic<int> g_bound_port{0};
int64_t g_next_sweep = 0;
uint32_t g_session_serial = 1;

struct Listeners {
    TcpListener *handles[2] = {nullptr, nullptr};
    int ports[2] = {0, 0};
};

void session_thread_entry(void *arg) { session_thread(static_cast<PopSession *>(arg)); }

void release_refused(PopSession *s) {
    {
        LockGuard guard(LOCK_SESSIONS, SITE_SESSION_REFUSED);
        module().active_sessions--;
        if (s->address_slot[0])
            address_slot_give_back_locked(s->address_slot);
    }
    session_release(s);
}

// A refusal's one line, sent with one write whose result is not checked. A client of the
// direct-TLS port speaks TLS from its first byte: a plaintext line would reach it as a broken
// handshake, so there the connection is closed without a word (the refusal is logged and
// counted as on the plain port). A handshake first would cost the listener, or a thread per
// refused connection, the time of a TLS handshake, which a flood of refused clients must not.
void send_refusal(PopSession &s, const char *text) {
    if (!s.refused_silently)
        reply_unchecked(s, text);
}

// R0: the disconnect notice, then the close.
void refuse_close(PopSession &s) {
    daemon_event(s, CPEVT_DISCONNECT, 0);
    tcp_close_connection(s.conn);
    s.conn = nullptr;
}

// The address's share (admission_policy.h): a whitelisted address is exempt; any other takes
// one of its slots or is refused, so that no address, nor a handful of them, holds every
// session of the server.
// `session_limit` is the one this connection was counted against.
bool take_address_slot(PopSession &s, uint32_t acl_flags, int32_t session_limit) {
    if (acl_flags & ACL_WHITELIST)
        return true;
    // An IPv6 client's share is that of its /64 (client_key.h).
    const std::string key = client_key_text(s.peer_text);
    int limit;
    bool taken;
    {
        LockGuard guard(LOCK_SESSIONS, SITE_ADDRESS_LIMIT);
        // This session is counted already (session limit step): the others are in use.
        const int in_use = static_cast<int>(module().active_sessions.load()) - 1;
        limit = address_share(session_limit, in_use, settings().max_sessions_per_address);
        taken = address_slot_take_locked(key.c_str(), limit == INT_MAX ? 0 : limit);
    }
    if (taken) {
        std::snprintf(s.address_slot, sizeof s.address_slot, "%s", key.c_str());
        return true;
    }
    stat_update(STAT_CONNECTIONS_REFUSED, 1);
    log_refusal(Refusal::AddressShare, key.c_str(),
                "Session limit per address (%d) reached - refusing connection from %s.\n", limit, s.peer_text);
    send_refusal(s, texts::ADDRESS_LIMIT);
    refuse_close(s);
    return false;
}

// R1: the Event Daemon refused the connection.
void refuse_by_daemon(PopSession &s, const char *when) {
    log_refusal(Refusal::EventDaemon, client_key_text(s.peer_text).c_str(),
                "Connection from %s rejected by Event Daemon, %s\x01\n", s.peer_text, when);
    // The extension's text as one line: line ends before it are skipped (a text that began
    // with one would otherwise go out as a bare line end), and it ends at the next one.
    char *response = s.response();
    response[sizeof s.event_block.response - 1] = '\0';
    response += std::strspn(response, "\r\n");
    response[std::strcspn(response, "\r\n")] = '\0';
    if (response[0]) {
        char line[sizeof s.event_block.response + 2];
        std::snprintf(line, sizeof line, "%s\r\n", response);
        send_refusal(s, line);
    } else {
        send_refusal(s, texts::POLICY_REFUSED);
    }
    refuse_close(s);
}

// Admission of one accepted connection; true when a session thread now owns it.
bool admit(TcpConn *conn, int local_port) {
    const ServerSettings &cfg = settings();
    ModuleState &m = module();
    // As the session thread decides whether to begin with a TLS handshake.
    const bool direct_tls = cfg.ssld_port != 0 && local_port == cfg.ssld_port;
    PopSession *s = session_create();
    if (!s) {
        if (!direct_tls)
            tcp_puts(conn, texts::BUSY);
        tcp_close_connection(conn);
        return false;
    }
    s->conn = conn;
    s->refused_silently = direct_tls;

    const int32_t session_limit = settings_session_limit();
    {
        LockGuard guard(LOCK_SESSIONS, SITE_SESSION_LIMIT);
        if (m.active_sessions.load() >= static_cast<uint32_t>(session_limit)) {
            log_refusal(Refusal::SessionLimit, "", "Session limit (%d) reached - refusing connection.\n", session_limit);
            session_release(s);
            if (!direct_tls)
                tcp_puts(conn, texts::BUSY);
            tcp_close_connection(conn);
            return false;
        }
        m.active_sessions++;
    }

    // IPv4 text fits the record's 29 bytes as it always did; the longer IPv6 text has its own
    // buffer beside it (session_set_peer).
    char peer[TCP_PEER_TEXT_SIZE];
    if (tcp_getpeername(conn, peer, sizeof peer, 0) != 1) {
        log_refusal(Refusal::PeerAddress, "", "WinSock failure - unable to retrieve peer address.\n");
        send_refusal(*s, texts::BUSY);
        refuse_close(*s);
        release_refused(s);
        return false;
    }
    session_set_peer(s, peer);
    TcpAddress client{};
    (void)tcp_string_to_address(s->peer_text, &client);
    TcpAddress key{};
    (void)client_key(s->peer_text, key);
    const std::string key_text = client_key_text(s->peer_text);

    s->start_time = time(nullptr);
    if (s->start_time > g_next_sweep) {
        blacklist_expire();
        g_next_sweep = s->start_time + 30;
    }
    EventBlock &b = s->event_block;
    b.start_time = static_cast<int32_t>(s->start_time);
    b.local_port = local_port;
    b.serial = g_session_serial++;
    char when[CTIME_TEXT_SIZE];
    ctime_text(s->start_time, when);

    if (daemon_event(*s, CPEVT_CONNECT, 1) < 0) {
        refuse_by_daemon(*s, when);
        release_refused(s);
        return false;
    }

    uint32_t acl_flags = 0;
    if (acl_lookup_address(cfg.acl, client, &acl_flags) == 1 && (acl_flags & ACL_REFUSE)) {
        log_refusal(Refusal::Acl, key_text.c_str(), "Connection from %s refused because of ACL entry.\n",
                    s->peer_text);
        send_refusal(*s, texts::ACL_REFUSED);
        refuse_close(*s);
        release_refused(s);
        return false;
    }

    {
        LockGuard guard(LOCK_BLACKLIST, SITE_BLACKLIST_CONTAINS);
        if (blacklist_contains_locked(key)) {
            stat_update(STAT_REFUSED_SHORT_TERM, 1);
            log_refusal(Refusal::Blacklist, key_text.c_str(), "Connection refused short-term from %s, %s\x01\n",
                        s->peer_text, when);
            send_refusal(*s, texts::BLACKLISTED);
            refuse_close(*s);
            s->conn = nullptr;
        }
    }
    if (!s->conn || !take_address_slot(*s, acl_flags, session_limit)) {
        release_refused(s);
        return false;
    }

    if (daemon_event(*s, CPEVT_ADMIT, 1) < 0) {
        refuse_by_daemon(*s, when);
        release_refused(s);
        return false;
    }

    const HostObjectInterface *objects = host_objects();
    if (objects && objects->CreateChildObject)
        objects->CreateChildObject(m.console, "", "CONSOLE", &s->console_item, 0);
    b.conn_flags = acl_flags;
    log_message(s->console_item, "Connection from %s, %s\r", s->peer_text, when);
    stat_update(STAT_TOTAL_CONNECTIONS, 1);
    const int32_t stack = cfg.stack; // one load: the size asked for is the size reported
    // The session gets a thread of its own: one that ended its last session and waits for
    // the next, or a new one. As many may park as sessions may run (the limit in force).
    const size_t park_limit = static_cast<size_t>(std::clamp(session_limit, 0, PARKED_SESSION_THREADS_MAX));
    if (int error = run_on_ready_thread(session_thread_entry, s, static_cast<size_t>(stack), park_limit);
        error != 0) {
        // No thread: the session cannot be served; end it as a refused one, and say why.
        log_message(0, "Cannot start a session thread with a stack of %d bytes (%s) - refusing connection from %s.\n",
                    stack, std::strerror(error), s->peer_text);
        send_refusal(*s, texts::BUSY);
        refuse_close(*s);
        if (objects && objects->DestroyObject && s->console_item)
            objects->DestroyObject(s->console_item);
        release_refused(s);
        return false;
    }
    return true;
}

void close_listeners(Listeners &l) {
    for (auto &h : l.handles)
        if (h) {
            tcp_stop_listening(h);
            h = nullptr;
        }
    g_bound_port = 0;
    // No client comes while the listener is closed: no session thread waits for one.
    ready_threads_release();
}

// Serves clients until the server is disabled (true) or the sockets cannot be opened (false).
bool accept_cycle() {
    const ServerSettings &cfg = settings();
    ModuleState &m = module();
    if (!tcp_is_available() || !tcp_before())
        return false;
    Listeners l;
    // A disable ends this cycle even when an enable followed before the loop looked: the
    // sockets are opened again with the settings of that moment (a changed port, address or
    // TLS listener).
    const uint32_t disables = m.disables;
    l.ports[0] = cfg.server_port;
    if (tcp_listen(l.ports[0], 0, cfg.interface_addr, &l.handles[0]) < 1)
        l.handles[0] = nullptr;
    // TLS is offered only with a certificate: without one the direct-TLS port stays closed
    // rather than accepting clients whose every handshake would fail.
    const char *certfile = cfg.ssl_certfile;
    if ((cfg.ssl_mode & SSL_MODE_DIRECT) && cfg.ssld_port != 0 && certfile && certfile[0]) {
        l.ports[1] = cfg.ssld_port;
        if (tcp_listen(l.ports[1], 0, cfg.ssld_interface, &l.handles[1]) < 1)
            l.handles[1] = nullptr;
    }
    if (!l.handles[0] && !l.handles[1]) {
        tcp_after(1);
        return false;
    }
    if (l.handles[0])
        g_bound_port = tcp_listener_port(l.handles[0]);

    for (;;) {
        if (!m.server_enabled || m.disables != disables) {
            close_listeners(l);
            tcp_after(0);
            return true;
        }
        // Both listeners are watched at once, so that neither waits on the other; when both
        // have a client, the plain one is served first.
        refusal_log_tick(); // repeated refusals are summarised once per interval
        const int ready = tcp_wait_for_connections(l.handles, 2, POLL_MS);
        if (ready == -2 && tcp_get_last_error(0) == TCP_EINPROGRESS)
            usleep(100 * 1000);
        if (ready < 0)
            continue;
        TcpConn *conn = tcp_new(m.tcp, 3, 0, 0);
        if (!conn)
            continue;
        if (tcp_accept_connection(l.handles[ready], conn) < 1) {
            tcp_dispose(conn);
            continue;
        }
        admit(conn, l.ports[ready]); // the port listened on, not a setting changed since
    }
}

void listener_thread(void *) {
    console_print(0, "Corvane/32 Transport System, POP3 Server Module v4.91.219\n");
    int previous = -1;
    for (;;) {
        const int enabled = module().server_enabled;
        if (enabled != previous) {
            char status[30];
            load_string(enabled ? 750 : 751, status, sizeof status);
            console_set_status(status);
            previous = enabled;
        }
        if (enabled) {
            if (!accept_cycle())
                return;
        } else {
            usleep(250 * 1000);
        }
    }
}

} // namespace

bool start_listener_thread() {
    if (int error = start_thread(listener_thread, nullptr, LISTENER_STACK); error != 0) {
        log_message(0, "Cannot start the listener thread: %s.\n", std::strerror(error));
        return false;
    }
    return true;
}

int listener_bound_port() { return g_bound_port.load(); }

} // namespace cp
