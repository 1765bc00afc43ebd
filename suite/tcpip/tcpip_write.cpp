/* Buffered output: flag-1 writes collect in a 64 KiB buffer, flag-0 writes and tcp_flush
 * send it; every byte leaves in call order. A large block that is also a file's content
 * leaves from the file. A failed or timed-out send fails the connection.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace tcpip {

// Sends whatever the buffer holds and empties it on every path, so bytes whose send failed are not
// tried again by a later flush. An empty buffer counts as success without touching the transport.
bool flush_output(TcpConn &conn) {
    if (conn.out_len == 0)
        return true;
    // On a connection already marked failed nothing more is sent; the buffered bytes are dropped
    // and the answer is false.
    bool ok = !conn.failed && transport_write_all(conn, conn.out.get(), conn.out_len);
    conn.out_len = 0;
    if (!ok)
        conn.failed = true;
    return ok;
}

} // namespace tcpip

namespace {

// Callers read a positive count as success, so writing an empty string answers 1 rather than 0,
// and a length above INT_MAX is capped to fit the int.
int success_of(size_t length) {
    if (length == 0)
        return 1;
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

int write_bytes(int flag, TcpConn *conn, const char *data, size_t length) {
    if (conn == nullptr || !conn->connected || conn->failed || (data == nullptr && length > 0))
        return -1;
    conn->log.sent(data, length);
    // out_len never exceeds kOutputBufferSize, so this subtraction cannot wrap below zero.
    const size_t room = tcpip::kOutputBufferSize - conn->out_len;
    if (length <= room) {
        if (length > 0)
            std::memcpy(conn->out.get() + conn->out_len, data, length);
        conn->out_len += length;
        // With flag 0 even a zero-length write reaches the flush below, which pushes out earlier
        // buffered text.
        if (flag != 0)
            return success_of(length);
        return tcpip::flush_output(*conn) ? success_of(length) : -1;
    }
    // Does not fit: what is buffered goes first, then the new bytes.
    if (!tcpip::flush_output(*conn))
        return -1;
    // The buffer is empty here. With 65,000 of 65,536 bytes used, a flag-1 write of 1,000 finds
    // room for 536, flushes the 65,000 and stores the 1,000. A write as large as the whole buffer,
    // or one with flag 0, goes straight to the transport.
    if (flag != 0 && length < tcpip::kOutputBufferSize) {
        std::memcpy(conn->out.get(), data, length);
        conn->out_len = length;
        return success_of(length);
    }
    if (!tcpip::transport_write_all(*conn, data, length)) {
        conn->failed = true;
        return -1;
    }
    return success_of(length);
}

int write_formatted(int flag, TcpConn *conn, const char *format, va_list args) {
    if (format == nullptr)
        return -1;
    char small[1024];
    va_list copy;
    // Formatting consumes a va_list, so the first pass works on a copy and leaves args intact for
    // a second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return -1;
    // vsnprintf answers the full length without the terminator: 1,023 characters fit in small,
    // 1,024 need the larger string.
    if (static_cast<size_t>(n) < sizeof small)
        return write_bytes(flag, conn, small, static_cast<size_t>(n));
    std::string large;
    try {
        large.resize(static_cast<size_t>(n) + 1);
    } catch (...) {
        // Running out of memory becomes -1, so no exception leaves through the extern "C" callers.
        return -1;
    }
    std::vsnprintf(large.data(), large.size(), format, args);
    return write_bytes(flag, conn, large.data(), static_cast<size_t>(n));
}

} // namespace

extern "C" int tcp_puts(TcpConn *conn, const char *text) {
    return text == nullptr ? -1 : write_bytes(0, conn, text, std::strlen(text));
}

extern "C" int tcp_printf(TcpConn *conn, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = write_formatted(0, conn, format, args);
    va_end(args);
    return result;
}

extern "C" int tcp_bputs(int flag, TcpConn *conn, const char *text) {
    return text == nullptr ? -1 : write_bytes(flag, conn, text, std::strlen(text));
}

extern "C" int tcp_bprintf(int flag, TcpConn *conn, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = write_formatted(flag, conn, format, args);
    va_end(args);
    return result;
}

extern "C" int tcp_bwrite(int flag, TcpConn *conn, const char *data, int length) {
    if (length < 0)
        return -1;
    return write_bytes(flag, conn, data, static_cast<size_t>(length));
}

extern "C" int tcp_bwrite_file(int flag, TcpConn *conn, const char *data, int length, int fd, int64_t offset) {
    if (length < 0 || fd < 0 || offset < 0)
        return -1;
    // A small block is cheaper to copy into the buffer than a system call of its own.
    if (conn == nullptr || conn->ssl != nullptr || static_cast<size_t>(length) < tcpip::kOutputBufferSize)
        return write_bytes(flag, conn, data, static_cast<size_t>(length));
    if (!conn->connected || conn->failed || data == nullptr)
        return -1;
    // What is buffered goes first; then the file's bytes, which are `data`.
    if (!tcpip::flush_output(*conn))
        return -1;
    conn->log.sent(data, static_cast<size_t>(length));
    switch (tcpip::transport_send_file(*conn, fd, offset, static_cast<size_t>(length))) {
    case tcpip::FileSend::Sent:
        return success_of(static_cast<size_t>(length));
    case tcpip::FileSend::Unsupported:
        if (tcpip::transport_write_all(*conn, data, static_cast<size_t>(length)))
            return success_of(static_cast<size_t>(length));
        break;
    case tcpip::FileSend::Failed:
        break;
    }
    conn->failed = true;
    return -1;
}

extern "C" int tcp_flush(TcpConn *conn) {
    if (conn == nullptr || !conn->connected || conn->failed)
        return -1;
    return tcpip::flush_output(*conn) ? 1 : -1;
}
