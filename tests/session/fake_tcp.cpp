// The fake connection calls: writes to a FakeConn land in it (flag 1 buffers, flag 0 and
// tcp_flush send) and fail once FakeConn::writes_left reaches 0; calls on other connections
// go to the TCP library's own functions (the next definition in the lookup order).
#include "tests/session/fake_tcp.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

// Guards the set of handles, since connections may be used from several threads.
std::mutex g_mutex;
// Addresses of the living fakes. They are only compared, so a real connection's handle can be
// looked up without being read.
std::unordered_set<const void *> g_fakes;

cp::test::FakeConn *fake(TcpConn *conn) {
    std::lock_guard lock(g_mutex);
    // The cast undoes FakeConn::handle() and is valid only for a registered address. The lock ends
    // with this call, so a fake must outlive the calls made on it.
    return g_fakes.count(conn) ? reinterpret_cast<cp::test::FakeConn *>(conn) : nullptr;
}

// The TCP library's definition of `name`, or null when the library does not provide it.
template <typename F> F next_definition(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

int write_bytes(cp::test::FakeConn *c, int flag, const char *data, int length) {
    if (length < 0)
        return -1;
    // A used-up limit returns 0 and stores nothing. With writes_left at 2, two writes succeed and
    // the third fails; -1 never reaches this point and is not counted down.
    if (c->writes_left == 0)
        return 0;
    if (c->writes_left > 0)
        c->writes_left--;
    // Each write goes through the buffer first, so a direct write sends older buffered bytes ahead
    // of its own: "a" with flag 1, then "b" with flag 0, puts "ab" on the wire.
    c->buffered.append(data, static_cast<size_t>(length));
    if (flag == 0) {
        c->wire += c->buffered;
        c->buffered.clear();
    }
    // An empty write succeeds with 1, because 0 would read as a failure.
    return length > 0 ? length : 1;
}

} // namespace

namespace cp::test {
FakeConn::FakeConn() {
    std::lock_guard lock(g_mutex);
    g_fakes.insert(this);
}
FakeConn::~FakeConn() {
    std::lock_guard lock(g_mutex);
    // The address may later belong to a real connection, which would be taken for a fake if it
    // stayed in the set.
    g_fakes.erase(this);
}
} // namespace cp::test

extern "C" {

int tcp_bwrite(int flag, TcpConn *conn, const char *data, int length) {
    if (cp::test::FakeConn *c = fake(conn))
        return write_bytes(c, flag, data, length);
    // Looked up once, at the first call on a connection that is not a fake. RTLD_NEXT skips the
    // definition in this binary; a default lookup would find this function again and recurse
    // without end.
    static auto next = next_definition<int (*)(int, TcpConn *, const char *, int)>("tcp_bwrite");
    return next ? next(flag, conn, data, length) : -1;
}

int tcp_bwrite_file(int flag, TcpConn *conn, const char *data, int length, int fd, int64_t offset) {
    if (cp::test::FakeConn *c = fake(conn))
        return write_bytes(c, flag, data, length);
    static auto next = next_definition<int (*)(int, TcpConn *, const char *, int, int, int64_t)>("tcp_bwrite_file");
    return next ? next(flag, conn, data, length, fd, offset) : -1;
}

int tcp_bputs(int flag, TcpConn *conn, const char *text) {
    if (cp::test::FakeConn *c = fake(conn))
        return write_bytes(c, flag, text, static_cast<int>(std::strlen(text)));
    static auto next = next_definition<int (*)(int, TcpConn *, const char *)>("tcp_bputs");
    return next ? next(flag, conn, text) : -1;
}

int tcp_flush(TcpConn *conn) {
    // Does not use up writes_left, and succeeds even when nothing is buffered.
    if (cp::test::FakeConn *c = fake(conn)) {
        c->wire += c->buffered;
        c->buffered.clear();
        return 1;
    }
    static auto next = next_definition<int (*)(TcpConn *)>("tcp_flush");
    return next ? next(conn) : -1;
}

int tcp_flush_input(TcpConn *conn) {
    if (cp::test::FakeConn *c = fake(conn)) {
        c->tls_calls += 'F';
        return 1;
    }
    static auto next = next_definition<int (*)(TcpConn *)>("tcp_flush_input");
    return next ? next(conn) : -1;
}

int tcp_wait_hangup(TcpConn *conn, int ms) {
    if (cp::test::FakeConn *c = fake(conn)) {
        if (c->hung_up)
            return 1;
        // Milliseconds become microseconds, so 5 sleeps 5000; a negative time counts as 0.
        usleep(static_cast<useconds_t>(ms > 0 ? ms : 0) * 1000);
        return 0;
    }
    static auto next = next_definition<int (*)(TcpConn *, int)>("tcp_wait_hangup");
    // Without a library function the peer counts as gone, so a waiting caller stops.
    return next ? next(conn, ms) : 1;
}

int tcp_starttls(TcpConn *conn, const char *certfile, int r1, int mode) {
    if (cp::test::FakeConn *c = fake(conn)) {
        c->tls_calls += 'T';
        c->starttls_mode = mode;
        c->starttls_certfile = certfile ? certfile : "";
        // Only a result of exactly 1 secures the connection; a test sets another value to play a
        // failed handshake.
        if (c->starttls_result == 1)
            c->secure = true;
        return c->starttls_result;
    }
    static auto next = next_definition<int (*)(TcpConn *, const char *, int, int)>("tcp_starttls");
    return next ? next(conn, certfile, r1, mode) : -1;
}

int tcp_is_secure(TcpConn *conn) {
    if (cp::test::FakeConn *c = fake(conn))
        return c->secure ? 1 : 0;
    static auto next = next_definition<int (*)(TcpConn *)>("tcp_is_secure");
    return next ? next(conn) : 0;
}

} // extern "C"
