/* The socket BIO under TLS: like OpenSSL's socket BIO, but it sends with MSG_NOSIGNAL, so a
 * client that vanished mid-write ends its session with an error instead of killing the
 * process with SIGPIPE. The socket stays non-blocking; waits happen in the TLS code.
 */
#include "suite/tcpip/tcpip_internal.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace tcpip {
namespace {

int fd_of(BIO *bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool should_retry(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

int bio_read(BIO *bio, char *buffer, size_t length, size_t *done) {
    BIO_clear_retry_flags(bio);
    ssize_t n = recv(fd_of(bio), buffer, length, 0);
    if (n > 0) {
        *done = static_cast<size_t>(n);
        return 1;
    }
    *done = 0;
    if (n == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    else if (should_retry(errno))
        BIO_set_retry_read(bio);
    return 0;
}

int bio_write(BIO *bio, const char *data, size_t length, size_t *done) {
    BIO_clear_retry_flags(bio);
    ssize_t n = send(fd_of(bio), data, length, MSG_NOSIGNAL);
    if (n >= 0) {
        *done = static_cast<size_t>(n);
        return 1;
    }
    *done = 0;
    if (should_retry(errno))
        BIO_set_retry_write(bio);
    return 0;
}

long bio_ctrl(BIO *bio, int command, long number, void *pointer) {
    switch (command) {
    case BIO_CTRL_EOF:
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
        return 1;
    case BIO_C_GET_FD:
        if (pointer != nullptr)
            *static_cast<int *>(pointer) = fd_of(bio);
        return fd_of(bio);
    default:
        return 0;
    }
}

int bio_create(BIO *bio) {
    BIO_set_init(bio, 0);
    return 1;
}

int bio_destroy(BIO *bio) {
    // The socket belongs to the connection, which closes it.
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

BIO_METHOD *make_method() {
    BIO_METHOD *method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "tcpip socket");
    if (method == nullptr)
        return nullptr;
    if (BIO_meth_set_read_ex(method, bio_read) != 1 || BIO_meth_set_write_ex(method, bio_write) != 1 ||
        BIO_meth_set_ctrl(method, bio_ctrl) != 1 || BIO_meth_set_create(method, bio_create) != 1 ||
        BIO_meth_set_destroy(method, bio_destroy) != 1) {
        BIO_meth_free(method);
        return nullptr;
    }
    return method;
}

} // namespace

BIO *new_socket_bio(int fd) {
    static BIO_METHOD *const method = make_method(); // one per process, never freed
    if (method == nullptr)
        return nullptr;
    BIO *bio = BIO_new(method);
    if (bio == nullptr)
        return nullptr;
    BIO_set_data(bio, reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
    BIO_set_init(bio, 1);
    return bio;
}

} // namespace tcpip
