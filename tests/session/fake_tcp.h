/* A stand-in for the TCP library's connection calls that session handlers make, so that a
 * test sees exactly what a handler sends, in which write mode, and can make writes fail.
 *
 * The test binary defines the tcp_* calls below itself, so they take precedence over
 * libtcpip.so. A call on a FakeConn's handle is served here; a call on any other connection
 * is passed on to the TCP library, so tests over real connections in the same binary work.
 */
#pragma once

#include <string>

#include "platform/tcpip.h"

namespace cp::test {

struct FakeConn {
    FakeConn();  // registers the handle
    ~FakeConn(); // unregisters it
    FakeConn(const FakeConn &) = delete;
    FakeConn &operator=(const FakeConn &) = delete;

    std::string wire;      // bytes the client would have received, in order
    std::string buffered;  // flag-1 writes not yet sent
    bool secure = false;   // tcp_is_secure
    bool hung_up = false;  // tcp_wait_hangup: shut down (else the wait sleeps its time)
    int writes_left = -1;  // successful writes before every further one fails; -1 no limit
    int starttls_result = 1;
    int starttls_mode = -1; // mode of the last tcp_starttls call, -1 none
    std::string starttls_certfile;
    std::string tls_calls;  // in call order: 'F' per tcp_flush_input, 'T' per tcp_starttls

    TcpConn *handle() { return reinterpret_cast<TcpConn *>(this); }
    // Everything sent so far, emptied.
    std::string take() {
        std::string out;
        out.swap(wire);
        return out;
    }
};

} // namespace cp::test
