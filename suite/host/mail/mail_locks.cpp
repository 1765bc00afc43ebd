/* Whole-file locks on the shared store: open-file-description (OFD) byte-range locks
 * (fcntl F_OFD_SETLK / F_OFD_SETLKW over the whole file). They exclude other open files in
 * this process as well as other processes, and they are the locks network file systems carry
 * between machines: the NFS v4 client sends them to the server as LOCK operations (byte-range
 * locks held under the client's lease), the CephFS clients take them from the MDS as
 * byte-range locks. flock is not relied upon: on NFS it is only emulated with the same
 * fcntl locks (since Linux 2.6.12), and two processes must use the same kind to see each
 * other's locks. A lock ends when its last descriptor is closed, also when the process dies.
 */
#include <fcntl.h>

#include <cerrno>

#include "mail_internal.h"

namespace host::mail_detail {

bool lock_whole_file(int fd, bool wait) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however the file grows
    lock.l_pid = 0; // required for OFD locks
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace host::mail_detail
