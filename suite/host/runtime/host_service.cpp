/* The TCP library's notes turned into the host's record of what is served, and console
 * lines: failures at once, the summary once a round of listener attempts is complete.
 */
#include "host_service.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host_console.h"
#include "platform/tcpip_service.h"

namespace host {
namespace {

struct Listener {
    std::string address; // "" for every address
    int port = 0;        // as asked for
    // Port the socket really has; the status text shows it and a close note is matched on it,
    // while kind_of() compares the port as asked for.
    int bound = 0;
};

// One mutex guards every field, since notes and status requests come from different threads.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    ServiceConfig config;
    std::vector<Listener> open;
    // Kept after the round ends, so that a later status still tells why something is not served.
    std::vector<std::string> failures; // of the current round
    // Held apart from `failures`, so a new round does not clear it; only a certificate that loads
    // does.
    std::string certificate_failure;
    bool round_open = false;
    bool started = false;
    int rounds = 0;
};

State &state() {
    static State s;
    return s;
}

// "127.0.0.1:110", "[::1]:110" (an IPv6 address in brackets, as in a URL), "*:110" for
// every address.
std::string where(const std::string &address, int port) {
    std::string host = address.empty() ? std::string("*") : address;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

// With server_port 110, ssld_port 995 and ssl_mode 9, the listener asked for on 995 is "POP3 over
// TLS" and the one on 110 offers STLS, provided a certfile is set. Equal ports count as the plain
// listener.
std::string kind_of(const ServiceConfig &c, const Listener &l) {
    if (c.ssld_port != 0 && (c.ssl_mode & 0x8) && l.port == c.ssld_port && l.port != c.server_port)
        return "POP3 over TLS";
    return (c.ssl_mode & 0x1) && !c.certfile.empty() ? "POP3, STLS offered" : "POP3";
}

// The caller holds the mutex. Kinds are worked out from the present config, so a changed TLS
// setting also renames listeners already open.
ServiceStatus status_locked(State &s) {
    ServiceStatus status;
    for (const Listener &l : s.open)
        status.listening.push_back(where(l.address, l.bound) + " (" + kind_of(s.config, l) + ")");
    status.not_served = s.failures;
    if (!s.certificate_failure.empty())
        status.not_served.push_back(s.certificate_failure);
    status.rounds = s.rounds;
    return status;
}

// Called for each listening or failed note, but only the first of a round clears the old failures;
// a second failure in the same round must not wipe out the first.
void new_round_locked(State &s) {
    if (!s.round_open) {
        s.round_open = true;
        s.failures.clear();
    }
}

// Branches that print release the mutex first, so slow console output does not hold up other
// threads.
void on_note(const TcpNote *n) {
    if (!n)
        return;
    State &s = state();
    std::unique_lock lock(s.mutex);
    switch (n->kind) {
    case TCP_NOTE_LISTENING:
        new_round_locked(s);
        s.open.push_back(Listener{n->address, n->port, n->bound_port});
        break;
    case TCP_NOTE_LISTEN_FAILED: {
        new_round_locked(s);
        std::string text = where(n->address, n->port) + ": " + n->reason;
        s.failures.push_back(text);
        lock.unlock();
        console_host(Priority::Error, "Cannot listen on " + text);
        return;
    }
    case TCP_NOTE_LISTEN_CLOSED:
        for (auto it = s.open.begin(); it != s.open.end(); ++it)
            if (it->bound == n->bound_port) {
                // Erasing invalidates the iterator, so the loop has to end here.
                s.open.erase(it);
                break;
            }
        break;
    case TCP_NOTE_LISTEN_ROUND: {
        s.round_open = false;
        ++s.rounds;
        // Copied under the lock, because the summary is printed after it is released.
        ServiceStatus status = status_locked(s);
        const bool started = s.started;
        s.changed.notify_all();
        lock.unlock();
        if (started) {
            if (status.listening.empty())
                console_host(Priority::Error, "Not served: nothing is listening; restart the server once the "
                                              "address or port can be used");
            else
                console_host(Priority::Info, service_summary(status));
        }
        return;
    }
    case TCP_NOTE_CERT_FAILED: {
        std::string text = std::string("TLS certificate ") + n->path + ": " + n->reason;
        s.certificate_failure = text;
        lock.unlock();
        console_host(Priority::Error, "Cannot use the " + text);
        return;
    }
    case TCP_NOTE_CERT_LOADED: {
        s.certificate_failure.clear();
        lock.unlock();
        console_host(Priority::Info, std::string("TLS certificate ") + n->path + " loaded");
        return;
    }
    case TCP_NOTE_PROXY_REFUSED: {
        lock.unlock();
        console_host(Priority::Warning, "Connection from " + where(n->address, n->port) + " refused: " + n->reason);
        return;
    }
    default:
        break;
    }
}

} // namespace

void service_install() { tcp_set_note_handler(on_note); }

void service_set_config(const ServiceConfig &config) {
    std::lock_guard lock(state().mutex);
    state().config = config;
}

ServiceConfig service_config() {
    std::lock_guard lock(state().mutex);
    return state().config;
}

void service_mark_started() {
    std::lock_guard lock(state().mutex);
    state().started = true;
}

// `rounds` is a total since the process began, not a number of further rounds: with 2 complete,
// asking for 2 returns true at once and asking for 3 waits for the next. False means the time ran
// out.
bool service_wait_rounds(int rounds, int ms) {
    State &s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return s.rounds >= rounds; });
}

ServiceStatus service_status() {
    std::lock_guard lock(state().mutex);
    return status_locked(state());
}

std::string service_summary(const ServiceStatus &status) {
    std::string text = "Listening on ";
    for (size_t i = 0; i < status.listening.size(); ++i)
        text += (i ? ", " : "") + status.listening[i];
    return status.listening.empty() ? "Listening on nothing" : text;
}

} // namespace host
