// The fake connection calls: writes land in FakeConn, flag 1 buffers, flag 0 and tcp_flush
// send, and writes fail once FakeConn::writes_left reaches 0.
#include "tests/session/fake_tcp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

cp::test::FakeConn *fake(TcpConn *conn) { return reinterpret_cast<cp::test::FakeConn *>(conn); }

int write_bytes(int flag, TcpConn *conn, const char *data, int length) {
    cp::test::FakeConn *c = fake(conn);
    if (!c || length < 0)
        return -1;
    if (c->writes_left == 0)
        return 0;
    if (c->writes_left > 0)
        c->writes_left--;
    c->buffered.append(data, static_cast<size_t>(length));
    if (flag == 0) {
        c->wire += c->buffered;
        c->buffered.clear();
    }
    return length > 0 ? length : 1;
}

} // namespace

extern "C" {

int tcp_bwrite(int flag, TcpConn *conn, const char *data, int length) { return write_bytes(flag, conn, data, length); }

int tcp_bputs(int flag, TcpConn *conn, const char *text) {
    return write_bytes(flag, conn, text, static_cast<int>(std::strlen(text)));
}

int tcp_puts(TcpConn *conn, const char *text) { return tcp_bputs(0, conn, text); }

int tcp_bprintf(int flag, TcpConn *conn, const char *format, ...) {
    char buffer[16384];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    return write_bytes(flag, conn, buffer, n < int(sizeof buffer) ? n : int(sizeof buffer) - 1);
}

int tcp_flush(TcpConn *conn) {
    cp::test::FakeConn *c = fake(conn);
    if (!c)
        return -1;
    c->wire += c->buffered;
    c->buffered.clear();
    return 1;
}

int tcp_flush_input(TcpConn *conn) {
    if (cp::test::FakeConn *c = fake(conn))
        c->tls_calls += 'F';
    return 1;
}

int tcp_starttls(TcpConn *conn, const char *certfile, int, int mode) {
    cp::test::FakeConn *c = fake(conn);
    c->tls_calls += 'T';
    c->starttls_mode = mode;
    c->starttls_certfile = certfile ? certfile : "";
    if (c->starttls_result == 1)
        c->secure = true;
    return c->starttls_result;
}

int tcp_is_secure(TcpConn *conn) { return fake(conn) && fake(conn)->secure ? 1 : 0; }

} // extern "C"
