#!/usr/bin/env python3
"""Runs N POP3 sessions in a row against a fresh `corvane serve` (loopback) and prints the
server's open file descriptors and resident memory before and after.

    python3 bench/session_soak.py [--sessions 10000] [--bin build/bin/corvane]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import harness  # noqa: E402


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def one_session(port):
    c = harness.Client(port)
    c.line()
    c.command("USER soak")
    c.command("PASS soak")
    c.command("STAT")
    c.command("QUIT")
    c.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sessions", type=int, default=10000)
    ap.add_argument("--bin", default=None)
    args = ap.parse_args()
    if args.bin:
        harness.CORVANE = args.bin
    server = harness.Server(users=[("soak", "soak")])
    try:
        server.start()
        pid = server.proc.pid
        for _ in range(50):  # warm-up: thread stacks, TLS-free allocator arenas
            one_session(server.port)
        time.sleep(0.5)
        before = (fds(pid), rss_kib(pid))
        start = time.time()
        for _ in range(args.sessions):
            one_session(server.port)
        elapsed = time.time() - start
        time.sleep(1.0)  # let the last session threads finish
        after = (fds(pid), rss_kib(pid))
        print(f"sessions={args.sessions} elapsed={elapsed:.1f}s rate={args.sessions / elapsed:.0f}/s")
        print(f"fds before={before[0]} after={after[0]}")
        print(f"rss_kib before={before[1]} after={after[1]}")
    finally:
        server.cleanup()


if __name__ == "__main__":
    main()
