/* The calling thread's last socket error, kept in the suite's numbering (tcpip_errors.h)
 * for tcp_get_last_error.
 */
#include "suite/tcpip/tcpip_errors.h"
#include "suite/tcpip/tcpip_internal.h"

namespace tcpip {
namespace {
thread_local int last_error = 0;
} // namespace

void set_last_error(int code) { last_error = code; }

void set_last_error_from_errno(int err) { last_error = errno_to_code(err); }

int last_error_value() { return last_error; }

} // namespace tcpip

extern "C" int tcp_get_last_error(int reserved) { return tcpip::last_error_value(); }
