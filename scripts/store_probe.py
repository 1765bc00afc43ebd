#!/usr/bin/env python3
"""Checks that a file system can hold a shared Corvane mail store: the file operations the
hosts rely on behave as they must, also between two mounts of it.

    python3 scripts/store_probe.py DIR [DIR_THROUGH_ANOTHER_MOUNT]

DIR is a directory on the store (the base directory will do). The second argument names the
same directory through a second mount (another host's mount, or a second mount on this
machine): then every check that involves two hosts is made across the two mounts. The probe
works in a sub-directory of its own and removes it. Each line says "ok", "note" or "FAIL";
the exit code is 1 when a check failed.
"""

import ctypes
import errno
import fcntl
import os
import struct
import sys
import threading
import time

F_OFD_SETLK = 37
RENAME_NOREPLACE = 1
AT_FDCWD = -100
libc = ctypes.CDLL(None, use_errno=True)
failures = 0


def say(kind, text):
    global failures
    if kind == "FAIL":
        failures += 1
    print(f"{kind:4} {text}", flush=True)


def check(ok, text, why=""):
    say("ok" if ok else "FAIL", text + ("" if ok or not why else f" ({why})"))


def ofd_lock(fd):
    """True when the whole-file write lock was taken, False when another open file holds it."""
    try:
        fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
        return True
    except OSError as e:
        if e.errno in (errno.EAGAIN, errno.EACCES):
            return False
        raise


def renameat2(src, dst, flags):
    if libc.renameat2(AT_FDCWD, src.encode(), AT_FDCWD, dst.encode(), flags) != 0:
        return ctypes.get_errno()
    return 0


def wait_visible(path, timeout=5.0):
    start = time.time()
    while time.time() - start < timeout:
        if os.path.exists(path):
            return time.time() - start
        time.sleep(0.01)
    return None


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def probe(a, b):
    # Exclusive creation and names that are never reused.
    write_file(os.path.join(a, "one"), b"1")
    try:
        os.close(os.open(os.path.join(b, "one"), os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        check(False, "O_EXCL refuses a name that exists")
    except FileExistsError:
        check(True, "O_EXCL refuses a name that exists")
    # New messages get their final name by renameat2(RENAME_NOREPLACE), or by link() where the
    # file system does not offer it (the kernel then answers EINVAL for a free name). A rename
    # stays within one mount: "one" was made through the other.
    write_file(os.path.join(b, "two"), b"2")
    err = renameat2(os.path.join(b, "two"), os.path.join(b, "three"), RENAME_NOREPLACE)
    if err in (errno.EINVAL, errno.ENOSYS):
        say("note", "renameat2(RENAME_NOREPLACE) is not offered: new messages are named with link()")
    else:
        check(err == 0 and os.path.exists(os.path.join(a, "three")), "renameat2(RENAME_NOREPLACE) gives a free name",
              os.strerror(err))
        write_file(os.path.join(b, "two"), b"2")
        err = renameat2(os.path.join(b, "two"), os.path.join(b, "one"), RENAME_NOREPLACE)
        check(err == errno.EEXIST, "renameat2(RENAME_NOREPLACE) refuses an existing name", os.strerror(err))
    write_file(os.path.join(a, "four"), b"4")
    try:
        os.link(os.path.join(a, "four"), os.path.join(b, "one"))
        check(False, "link() refuses an existing name")
    except FileExistsError:
        check(True, "link() refuses an existing name")
    for name in ("one", "two", "three", "four"):
        if os.path.exists(os.path.join(a, name)):
            os.unlink(os.path.join(a, name))

    # Whole-file OFD locks: between two open files, across the mounts, and let go on close.
    lock = os.path.join(a, "LOCK")
    write_file(lock, b"")
    holder = os.open(lock, os.O_RDWR)
    same = os.open(lock, os.O_RDWR)
    other = os.open(os.path.join(b, "LOCK"), os.O_RDWR)
    check(ofd_lock(holder), "an OFD lock is taken")
    check(not ofd_lock(same), "a second open file of the same mount is refused the lock")
    check(not ofd_lock(other), "an open file of the other mount is refused the lock")
    os.close(holder)
    start = time.time()
    taken = False
    while time.time() - start < 5 and not taken:
        taken = ofd_lock(other)
        if not taken:
            time.sleep(0.01)
    check(taken, "closing the holder lets the lock go", "still held after 5 s")
    if taken:
        say("note", f"the lock was free after {time.time() - start:.3f} s")
    os.close(same)
    os.close(other)
    os.unlink(lock)

    # A file replaced by rename is old or new to a reader on the other mount, never missing
    # or partial.
    target = os.path.join(a, "REPLACED")
    versions = [bytes([65 + i]) * (4096 + i) for i in range(8)]
    write_file(target, versions[0])
    bad = []
    done = threading.Event()

    def reader():
        for _ in range(2000):
            if done.is_set():
                return
            try:
                with open(os.path.join(b, "REPLACED"), "rb") as f:
                    data = f.read()
                if data not in versions:
                    bad.append(f"read {len(data)} bytes of no version")
            except FileNotFoundError:
                bad.append("the file was missing")
            except OSError as e:
                bad.append(str(e))

    t = threading.Thread(target=reader)
    t.start()
    for i in range(200):
        temp = os.path.join(a, f"REPLACED.{i}")
        write_file(temp, versions[i % len(versions)])
        os.rename(temp, target)
    done.set()
    t.join()
    check(not bad, "rename over a file is atomic for a reader on the other mount", "; ".join(sorted(set(bad))[:3]))
    os.unlink(target)

    # A new file shows through the other mount, and the directory's times move with each change.
    before = os.stat(b).st_mtime_ns, os.stat(b).st_ctime_ns
    time.sleep(0.05)
    write_file(os.path.join(a, "NEW"), b"x")
    seen = wait_visible(os.path.join(b, "NEW"))
    check(seen is not None, "a new file shows through the other mount", "not within 5 s")
    if seen is not None:
        say("note", f"it showed after {seen:.3f} s")
    after = os.stat(b).st_mtime_ns, os.stat(b).st_ctime_ns
    check(after != before, "creating a file changes the directory's times, seen through the other mount")
    for step, action in (("renaming", lambda: os.rename(os.path.join(a, "NEW"), os.path.join(a, "NEWER"))),
                         ("removing", lambda: os.unlink(os.path.join(a, "NEWER")))):
        before = os.stat(b).st_mtime_ns, os.stat(b).st_ctime_ns
        time.sleep(0.05)
        action()
        check((os.stat(b).st_mtime_ns, os.stat(b).st_ctime_ns) != before,
              f"{step} a file changes the directory's times, seen through the other mount")

    # The server's clock against this machine's: the maildrop listing memo needs them close.
    probe_file = os.path.join(a, "CLOCK")
    now = time.time()
    write_file(probe_file, b"")
    skew = os.stat(probe_file).st_mtime - now
    os.unlink(probe_file)
    if abs(skew) < 0.5:
        say("ok", f"the store's clock is within 0.5 s of this machine's ({skew:+.3f} s)")
    else:
        say("FAIL", f"the store's clock is {skew:+.3f} s off this machine's: keep them within well under 2 s (NTP)")

    dfd = os.open(a, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(dfd)
        check(True, "a directory can be synced")
    except OSError as e:
        check(False, "a directory can be synced", str(e))
    finally:
        os.close(dfd)


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 2
    root_a = os.path.abspath(argv[1])
    root_b = os.path.abspath(argv[2]) if len(argv) == 3 else root_a
    name = f".corvane-probe-{os.uname().nodename}-{os.getpid()}"
    a, b = os.path.join(root_a, name), os.path.join(root_b, name)
    try:
        os.mkdir(a, 0o700)
    except OSError as e:
        print(f"FAIL cannot make {a}: {e.strerror}")
        return 1
    try:
        if wait_visible(b) is None:
            print(f"FAIL {b} does not show what was made in {a}: are they one directory?")
            return 1
        if root_a == root_b:
            say("note", "one mount given: the checks between two hosts ran through one mount")
        probe(a, b)
    finally:
        for entry in os.listdir(a):
            os.unlink(os.path.join(a, entry))
        os.rmdir(a)
    print("the store passed" if failures == 0 else f"{failures} check(s) failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
