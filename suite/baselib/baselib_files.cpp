/* The suite's file layer: complete writes, whole-file OFD locks, exclusive temporary files
 * beside a file, and replacement by rename under one durability rule (file synced, renamed,
 * directory synced). Every replace-by-rename of the suite ends in file_put_in_place.
 */
#include "platform/baselib.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A file is replaced by writing the new content to a temporary name in the target's own directory
// and renaming that over the target, so a reader of the path finds either the old file or the
// complete new one. file_replace runs the whole path: file_create_beside, file_write_all,
// file_put_in_place. Failures after the temporary file exists remove it and restore the errno of
// the failing step, which the clean-up could overwrite. The hook held here is asked before
// individual steps and can make them fail.
std::atomic<FileStepHook> g_step_hook{nullptr};

// False (errno EIO) when the fault-injection hook makes `step` fail.
bool step_allowed(int step) {
    // Loaded once, so a hook cleared by another thread cannot turn null between the test and the
    // call.
    FileStepHook hook = g_step_hook.load();
    if (hook && hook(step) != 0) {
        errno = EIO;
        return false;
    }
    return true;
}

std::string directory_of(const char *path) {
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        return ".";
    // "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
    return slash == path ? std::string("/") : std::string(path, static_cast<size_t>(slash - path));
}

uint32_t random_word() {
    uint32_t r = 0;
    // GRND_NONBLOCK fails instead of waiting for the kernel's generator to be ready. The weaker
    // fallback is enough for file names, since a collision is caught by O_EXCL and retried.
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        static std::atomic<uint32_t> counter{0};
        r = static_cast<uint32_t>(getpid()) * 2654435761u ^ counter.fetch_add(0x9E3779B9u) ^
            static_cast<uint32_t>(g_rand());
    }
    return r;
}

// Gives the open `fd` the permission bits (and, with FILE_KEEP_OWNER, the owner) of the
// regular file at `path`; nothing when there is none. A link in its place is not followed.
bool keep_attributes(int fd, const char *path, unsigned flags) {
    struct stat old {};
    if (::lstat(path, &old) != 0 || !S_ISREG(old.st_mode))
        return true;
    if ((flags & FILE_KEEP_MODE) && ::fchmod(fd, old.st_mode & 07777) != 0)
        return false;
    // Changing the owner normally needs root, so for other users the flag is passed over and does
    // not count as a failure.
    if ((flags & FILE_KEEP_OWNER) && geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return true;
}

} // namespace

extern "C" {

int file_write_all(int fd, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the caller.
            if (n == 0)
                errno = EIO;
            return 0;
        }
        // A short write is no error: the loop goes on with the remaining bytes.
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 1;
}

int file_lock_whole(int fd, int wait) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file, however it grows
    lock.l_pid = 0;           // required for OFD locks
    for (;;) {
        // An OFD lock belongs to the open file description, so closing another descriptor of the
        // same file does not drop it. Without `wait`, a lock held elsewhere returns 0 at once.
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return 1;
        if (errno != EINTR)
            return 0;
    }
}

int file_sync_directory_of(const char *path) {
    if (!path)
        return 0;
    // The renamed entry is data of the directory, which syncing the file itself does not cover.
    int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc == 0 ? 1 : 0;
}

int file_create_beside(const char *path, const char *prefix, const char *suffix, unsigned mode, char *temp,
                       size_t temp_size) {
    if (!path || !*path || !temp || temp_size == 0) {
        errno = EINVAL;
        return -1;
    }
    std::string dir = directory_of(path);
    // A given prefix replaces the file's name: beside "/a/box", prefix "q" and suffix ".tmp" can
    // give "/a/q0012ABCD.tmp".
    std::string stem = prefix ? std::string(prefix) : std::string(pth_findname(path)) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", random_word());
        std::string name = dir + "/" + stem + hex + (suffix ? suffix : "");
        // size() leaves out the terminating NUL, so an equal length is already too long.
        if (name.size() >= temp_size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // O_EXCL refuses a name that exists, links included. The file stays private to its owner
        // until fchmod sets the wanted mode.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::fchmod(fd, mode & 07777) != 0) { // exactly `mode`, whatever the umask
                int saved = errno;
                ::close(fd);
                ::unlink(name.c_str());
                errno = saved;
                return -1;
            }
            std::memcpy(temp, name.c_str(), name.size() + 1);
            return fd;
        }
        // Only a taken name is worth another try; other errors would repeat.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Takes over both `fd` and `temp`: a valid descriptor is closed on every path, and the temporary
// file is renamed or unlinked. Returns 1, or the negated number of the step that failed.
int file_put_in_place(int fd, const char *temp, const char *path, unsigned flags) {
    int failed = 0; // the step that failed
    if (fd < 0 || !temp || !path || !*path) {
        errno = EINVAL;
        failed = -FILE_STEP_SYNC;
    } else if ((flags & (FILE_KEEP_MODE | FILE_KEEP_OWNER)) != 0 && !keep_attributes(fd, path, flags)) {
        failed = -FILE_STEP_SYNC;
    } else if ((flags & FILE_DURABLE) && !(step_allowed(FILE_STEP_SYNC) && ::fsync(fd) == 0)) {
        failed = -FILE_STEP_SYNC;
    } else if (!step_allowed(FILE_STEP_CLOSE)) {
        failed = -FILE_STEP_CLOSE;
    }
    int saved = errno;
    // Closed even after a failure, but a close error is reported only when no earlier step failed.
    if (fd >= 0 && ::close(fd) != 0 && failed == 0) {
        failed = -FILE_STEP_CLOSE;
        saved = errno;
    }
    if (failed == 0 && !(step_allowed(FILE_STEP_RENAME) && ::rename(temp, path) == 0)) {
        failed = -FILE_STEP_RENAME;
        saved = errno;
    }
    if (failed != 0) {
        if (temp)
            ::unlink(temp);
        errno = saved;
        return failed;
    }
    // The rename has already happened here, so this failure leaves the new file in place and there
    // is no temporary file to remove.
    if ((flags & FILE_DURABLE) && !(step_allowed(FILE_STEP_SYNC_DIRECTORY) && file_sync_directory_of(path)))
        return -FILE_STEP_SYNC_DIRECTORY;
    return 1;
}

int file_replace(const char *path, const void *data, size_t length, unsigned mode, unsigned flags) {
    if (!path || !*path || (!data && length > 0)) {
        errno = EINVAL;
        return 0;
    }
    // The 64 spare bytes cover what the temporary name adds: at most "./", a dot, 8 hex digits,
    // ".tmp" and the NUL.
    std::string temp(std::strlen(path) + 64, '\0');
    int fd = file_create_beside(path, nullptr, ".tmp", mode, temp.data(), temp.size());
    if (fd < 0)
        return 0;
    if (!(step_allowed(FILE_STEP_WRITE) && file_write_all(fd, data, length) == 1)) {
        int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return 0;
    }
    // With FILE_DURABLE, 0 can also mean that only the directory sync failed and `path` already
    // holds the new data.
    return file_put_in_place(fd, temp.c_str(), path, flags) == 1 ? 1 : 0;
}

void file_set_step_hook(FileStepHook hook) { g_step_hook.store(hook); }

} // extern "C"
