#!/usr/bin/env python3
"""One `corvane serve` host with its base directory on a replicated GlusterFS volume, side by
side in one run with the same host on its local disk: sessions per second, and connect to the
STAT answer on a 10,000-message maildrop, cold (no listing cache) and warm. The volume is the
one tests/deploy/glusterfs_test.py builds: three storage nodes in network namespaces of their
own, one brick each, replica 3, the host's FUSE mount with attribute and entry caches off.
All of it shares this one machine's CPUs, and the "network" is a bridge in memory, so the
figures show what the file system's round trips cost, not what a real network adds.

Run as root: python3 bench/glusterfs_bench.py [--clients C] [--count K] [--messages N]
"""

import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "deploy"))
import glusterfs_test as gt  # noqa: E402
netns = gt.netns

VOLUME_PORT, LOCAL_PORT = 110, 1110


def make_base(corvane, base, port, users, messages):
    subprocess.run([corvane, "init", base], check=True, capture_output=True)
    with open(os.path.join(base, "CORVANE.INI"), "w") as f:
        f.write(f"[GENERAL]\nMYNAME: pop.example\n[CorvaneP]\nServer_Port: {port}\nMax_Sessions_Per_Address : 0\n")
    for user in users + ["large"]:
        subprocess.run([corvane, "user", "add", user, "--base", base], input="pw\n", text=True, check=True,
                       capture_output=True)
    subprocess.run([sys.executable, os.path.join(HERE, "make_maildrop.py"), os.path.join(base, "MAIL", "large"),
                    "--count", str(messages)], check=True, capture_output=True, timeout=1800)


def load(cluster, pop3_load, host, port, *args):
    # On the mail host's own loopback: the load generator talks to loopback addresses only.
    r = subprocess.run([pop3_load, "--host", "127.0.0.1", "--port", str(port), "--pass", "pw", *args],
                       capture_output=True, text=True, timeout=900, preexec_fn=netns.enter(cluster.ns(host)))
    fields = dict(re.findall(r"(\w+)=([\d.]+)", r.stdout))
    if r.returncode != 0:
        raise SystemExit(f"pop3_load failed ({r.returncode}): {r.stdout}{r.stderr}")
    return fields


def median(values):
    s = sorted(values)
    return s[len(s) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvane", default=os.path.join(ROOT, "build", "bin", "corvane"))
    ap.add_argument("--pop3-load", default=os.path.join(ROOT, "build", "bin", "pop3_load"))
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    corvane = gt.CORVANE = os.path.abspath(a.corvane)
    why = gt.gluster_missing() or (None if os.geteuid() == 0 else "needs root")
    if why:
        raise SystemExit(why)
    netns.leftover_cleanup(gt.PREFIX)
    gt.leftover_mounts_cleanup()
    c = gt.Cluster()
    try:
        c.make_network()
        c.start_storage()
        # h1 mounts as the deployment test does (every kernel cache off); h2 the same volume
        # with names cached for a second and four FUSE reader threads.
        c.mount("h1")
        c.mount("h2", entry_timeout=1, extra=["--reader-thread-count=4"])
        users = [f"u{i}" for i in range(1, a.clients + 1)]
        started = time.time()
        make_base(corvane, c.base("h1"), VOLUME_PORT, users, a.messages)
        fill_volume = time.time() - started
        local_base = os.path.join(c.dir, "localstore")
        started = time.time()
        make_base(corvane, local_base, LOCAL_PORT, users, a.messages)
        fill_local = time.time() - started
        c.start_host("h1")
        c.start_host("h2")
        os.makedirs(os.path.join(c.dir, "local", "h1-disk"))
        out = open(os.path.join(c.dir, "console-disk.txt"), "w")
        c.procs["disk"] = subprocess.Popen([corvane, "serve", "--base", local_base, "--local-dir",
                                            os.path.join(c.dir, "local", "h1-disk")], stdout=out,
                                           stderr=subprocess.STDOUT, preexec_fn=netns.enter(c.ns("h1")))
        out.close()
        time.sleep(2)
        # label: (namespace, port, base directory)
        targets = {"volume, caches off": ("h1", VOLUME_PORT, c.base("h1")),
                   "volume, names cached 1 s": ("h2", VOLUME_PORT, c.base("h2")),
                   "local disk": ("h1", LOCAL_PORT, local_base)}
        sessions = {k: [] for k in targets}
        cold = {k: [] for k in targets}

        def run_load(label, *args):
            ns, port, _ = targets[label]
            return load(c, a.pop3_load, ns, port, *args)

        for label in targets:  # warm-up: password checks, caches
            run_load(label, "--user", "u#", "--clients", str(a.clients), "--count", str(a.clients * 4), "sessions")
        for _ in range(a.rounds):
            for label in targets:
                f = run_load(label, "--user", "u#", "--clients", str(a.clients), "--count", str(a.count), "sessions")
                sessions[label].append(float(f["per_s"]))
        for label in targets:
            run_load(label, "--user", "large", "--count", "1", "stat")  # the password check
        for _ in range(a.rounds):
            for label, (_, _, base) in targets.items():
                cache = os.path.join(base, "MAIL", "large", "CORVANEP.CAC")
                if os.path.exists(cache):
                    os.unlink(cache)
                cold[label].append(float(run_load(label, "--user", "large", "--count", "1", "stat")["median_ms"]))
        warm = {}
        for label in targets:
            time.sleep(3)  # the listing memo wants the maildrop quiet for a while
            warm[label] = float(run_load(label, "--user", "large", "--count", "11", "stat")["median_ms"])
        print(f"clients={a.clients} sessions per run={a.count} rounds={a.rounds} messages={a.messages} "
              f"nproc={os.cpu_count()}")
        print(f"filling the stores: volume {fill_volume:.0f} s, local disk {fill_local:.0f} s")
        labels = list(targets)
        print("| figure | " + " | ".join(labels) + " | ratios to the local disk |")
        print("|---" * (len(labels) + 2) + "|")

        def row(name, values, fmt):
            disk = values["local disk"]
            ratios = ", ".join(f"{values[k] / disk:.2f}" for k in labels[:-1])
            print(f"| {name} | " + " | ".join(fmt.format(values[k]) for k in labels) + f" | {ratios} |")

        row(f"sessions/s, {a.clients} clients (median of {a.rounds})", {k: median(v) for k, v in sessions.items()},
            "{:.0f}")
        print("|   each run | " + " | ".join(", ".join(f"{x:.0f}" for x in sessions[k]) for k in labels) + " | |")
        row(f"connect to STAT of {a.messages} messages, cold (ms, median of {a.rounds})",
            {k: median(v) for k, v in cold.items()}, "{:.1f}")
        row("the same, warm, maildrop unchanged for 3 s (ms, median of 11)", warm, "{:.1f}")
    finally:
        c.cleanup()


if __name__ == "__main__":
    sys.exit(main())
