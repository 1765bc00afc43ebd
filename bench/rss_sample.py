#!/usr/bin/env python3
"""Samples the resident memory of a process, or of a process and all its descendants summed
(--tree: a server made of many processes), every --interval seconds until SIGTERM or
--seconds have passed. After every sample it rewrites --out with
"rss_kib max=... mean=... samples=...", so the file always holds the figures so far.
Reads /proc only; every loop is bounded."""
import argparse
import os
import signal
import time


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(name))
        except (OSError, IndexError, ValueError):
            continue
    out, todo = [], [root]
    while todo and len(out) < 100000:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--tree", action="store_true")
    ap.add_argument("--interval", type=float, default=0.05)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    samples = []
    deadline = time.time() + a.seconds
    while not stop and time.time() < deadline:
        pids = tree(a.pid) if a.tree else [a.pid]
        samples.append(sum(rss_kib(p) for p in pids))
        tmp = a.out + ".tmp"
        with open(tmp, "w") as f:
            f.write("rss_kib max=%d mean=%d samples=%d\n" % (max(samples), sum(samples) // len(samples), len(samples)))
        os.replace(tmp, a.out)
        time.sleep(a.interval)


if __name__ == "__main__":
    main()
