/* Which version of a file a cache was filled from: its path, device, inode, size and
 * modification time. A cache reads the file again when any of them changed.
 */
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace host::mail_detail {

struct FileVersion {
    bool valid = false; // false: nothing remembered, read the file
    std::string path;   // the base directory may change between tests
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};

    // True when `st` (of `at`) is the version remembered.
    bool is(const std::string &at, const struct stat &st) const {
        return valid && path == at && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
               st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
    }
    void remember(const std::string &at, const struct stat &st) {
        valid = true;
        path = at;
        dev = st.st_dev;
        ino = st.st_ino;
        size = st.st_size;
        mtime = st.st_mtim;
    }
};

} // namespace host::mail_detail
